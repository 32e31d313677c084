/*
 * Implements channel bit sets, location bookkeeping and the location table. ChannelSet keeps one
 * 32-bit word per 32 channels in each direction, so 33 channels take two words per vector.
 * ControlState's constructors, assignment, setters and destructor each adjust the static committed
 * and urgent counts, and the form of its invariant is worked out once and cached until
 * setInvariant replaces it. LocationTable reserves its capacity up front and hands out ids in
 * order of addition.
 */
#include "model/location.h"

#include <algorithm>
#include <ostream>

#include "model/errors.h"
#include "model/expression.h"
#include "model/tables.h"
#include "model/tctl.h"

// ---- ChannelSet

ChannelSet::ChannelSet(int32_t channelCount)
    : receive(channelCount > 0 ? static_cast<size_t>((channelCount + 31) / 32) : 0, 0u), send(receive.size(), 0u)
{}

// Compares word by word over the words both sets have. Example: channel 3 is bit 2 of word 0; if
// this set receives it and other sends it, receive[0] & other.send[0] is 4 and the answer is true.
bool ChannelSet::canSynchronise(const ChannelSet& other) const
{
    size_t n = std::min(receive.size(), other.receive.size());
    for (size_t i = 0; i < n; ++i)
        if ((receive[i] & other.send[i]) != 0 || (send[i] & other.receive[i]) != 0)
            return true;
    return false;
}

bool ChannelSet::any() const
{
    for (size_t i = 0; i < receive.size(); ++i)
        if (receive[i] != 0 || send[i] != 0)
            return true;
    return false;
}

// ---- ControlState

uint32_t ControlState::committedCount = 0;
uint32_t ControlState::urgentCount = 0;

ControlState::ControlState(int id, int process, int number, const std::string& name, bool committed, bool urgent)
    : process(process), id(id), number(number), committed(committed), urgent(urgent), name(name), allChannels(0),
      urgentChannels(0)
{
    committedCount += committed ? 1 : 0;
    urgentCount += urgent ? 1 : 0;
}

// The invariant handle, channel sets and urgent edge lists are not copied: the copy starts without
// them and keeps only the invariant's text.
ControlState::ControlState(const ControlState& other)
    : ModelElement(), process(other.process), id(other.id), number(other.number), committed(other.committed),
      urgent(other.urgent), name(other.name), allChannels(0), urgentChannels(0), invariantText(other.invariantText)
{
    committedCount += committed ? 1 : 0;
    urgentCount += urgent ? 1 : 0;
}

// The flags go through the setters so the counts follow the change; this location's invariant,
// channel sets and cached form stay as they were.
ControlState& ControlState::operator=(const ControlState& other)
{
    process = other.process;
    id = other.id;
    number = other.number;
    setCommitted(other.committed);
    setUrgent(other.urgent);
    name = other.name;
    invariantText = other.invariantText;
    return *this;
}

ControlState::~ControlState()
{
    committedCount -= committed ? 1 : 0;
    urgentCount -= urgent ? 1 : 0;
}

void ControlState::setCommitted(bool value)
{
    // Takes out the old flag and adds the new one, so setting the same value leaves the count
    // unchanged.
    committedCount = committedCount - (committed ? 1 : 0) + (value ? 1 : 0);
    committed = value;
}

void ControlState::setUrgent(bool value)
{
    urgentCount = urgentCount - (urgent ? 1 : 0) + (value ? 1 : 0);
    urgent = value;
}

void ControlState::setInvariant(const ObjectHandle<TCTLExpression>& newInvariant, const std::string& text)
{
    invariant = newInvariant;
    invariantText = text;
    preparedForm = InvariantForm::Unknown;
}

// Fills the mutable cache from a const method. When singleConstantConstraint yields one constraint
// with i > 0 and j == 0, say on clock 2, boundClock becomes 2 with its raw bound; any other
// ClockExpr, a false constant and any other expression stay Evaluated.
ControlState::InvariantForm ControlState::prepareInvariantForm() const
{
    preparedForm = InvariantForm::Evaluated;
    TCTLExpression* e = invariant.get();
    if (e == nullptr) {
        preparedForm = InvariantForm::Nothing;
    } else if (auto* clock = dynamic_cast<ClockExpr*>(e)) {
        ZoneConstraint c;
        if (clock->singleConstantConstraint(c) && c.i > 0 && c.j == 0) {
            boundClock = static_cast<uint32_t>(c.i);
            bound = c.bound;
            preparedForm = InvariantForm::UpperBound;
        }
    } else if (auto* predicate = dynamic_cast<TCTLExpressionAdaptor*>(e)) {
        // A constant reads nothing and raises nothing: true is no invariant.
        const auto* value = dynamic_cast<const Constant*>(predicate->expression.get());
        if (value != nullptr && value->value != 0)
            preparedForm = InvariantForm::Nothing;
    }
    return preparedForm;
}

void ControlState::printInvariant(std::ostream& out) const
{
    out << "{ " << invariantText << "}"
        << "\n";
}

// Sized to the channels known at this call; a channel id added later would have no word in these
// sets.
void ControlState::resetChannelSets()
{
    allChannels = ChannelSet(ChannelInfo::size());
    urgentChannels = ChannelSet(ChannelInfo::size());
}

// ---- LocationTable

LocationTable::LocationTable(unsigned capacity) : capacity(capacity)
{
    if (capacity > maxLocations)
        throw TableLimitExceeded("locations", maxLocations);
    locations.reserve(capacity);
}

ControlState* LocationTable::add(int process, int number, const std::string& name, bool committed, bool urgent)
{
    // The reserved room is never exceeded, so stored locations never move.
    if (locations.size() >= capacity)
        return nullptr;
    // ControlState has no move constructor, so the temporary is copied in; both count while alive
    // and the temporary's destructor takes its share back, leaving one count per stored location.
    locations.push_back(ControlState(size(), process, number, name, committed, urgent));
    return &locations.back();
}
