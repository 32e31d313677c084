// Locations of the compiled model.  ControlState is one location of one
// process: its global id (its index in the LocationTable, which state hashes
// and state sets use), its local number, committed and urgent flags (behind
// setters that keep process-wide counts of the live locations with each
// flag), its invariant, and the channel sets and urgent edge lists
// Process::analyse fills.  ChannelSet holds the receive and send bits of a set of channels
// (channel id c is bit c - 1).  LocationTable holds every location of a
// System in storage reserved once, so addresses never change; it holds at
// most 65535 locations, as the state sets keep ids in 16 bits.
#ifndef MODEL_LOCATION_H
#define MODEL_LOCATION_H

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>
#include <vector>

#include "foundation/object.h"
#include "model/visitor.h"
#include "zones/bounds.h"

class TCTLExpression;
class Transition;

// The receive and send bits of a set of channels; channel id c is bit c - 1.
class ChannelSet
{
public:
    explicit ChannelSet(int32_t channelCount = 0);

    void addReceive(int32_t bit) { receive[static_cast<size_t>(bit / 32)] |= 1u << (bit % 32); }
    void addSend(int32_t bit) { send[static_cast<size_t>(bit / 32)] |= 1u << (bit % 32); }
    void removeReceive(int32_t bit) { receive[static_cast<size_t>(bit / 32)] &= ~(1u << (bit % 32)); }
    void removeSend(int32_t bit) { send[static_cast<size_t>(bit / 32)] &= ~(1u << (bit % 32)); }
    // Some channel is received here and sent in other, or sent here and
    // received in other.
    bool canSynchronise(const ChannelSet& other) const;
    bool any() const;

    int wordCount() const { return static_cast<int>(receive.size()); }
    uint32_t receiveWord(int i) const { return receive[static_cast<size_t>(i)]; }
    uint32_t sendWord(int i) const { return send[static_cast<size_t>(i)]; }

private:
    std::vector<uint32_t> receive;
    std::vector<uint32_t> send;
};

// One location of one process.
class ControlState : public ModelElement
{
public:
    ControlState(int id, int process, int number, const std::string& name, bool committed, bool urgent);
    // Copies carry the identity only (see LocationTable::add).
    ControlState(const ControlState& other);
    ControlState& operator=(const ControlState& other);
    ~ControlState() override;

    void accept(ModelVisitor& visitor) override { visitor.visitControlState(this); }

    void setInvariant(const ObjectHandle<TCTLExpression>& invariant, const std::string& text);
    void printInvariant(std::ostream& out) const;
    void resetChannelSets();

    // How System::checkInvariants meets the invariant: not at all (none, or
    // a constant true), as one constant upper bound x_clock <= bound that it
    // meets with the other processes' at once, or by evaluating it (any
    // other, several bounds in one conjunction too, which close together).
    // Found at the first check, when the clock table is complete, and
    // forgotten when setInvariant sets another.
    enum class InvariantForm : uint8_t { Unknown, Nothing, UpperBound, Evaluated };
    InvariantForm invariantForm() const
    {
        return preparedForm != InvariantForm::Unknown ? preparedForm : prepareInvariantForm();
    }
    uint32_t invariantClock() const { return boundClock; }
    RawBound invariantBound() const { return bound; }
    bool isCommitted() const { return committed; }
    bool isUrgent() const { return urgent; }
    void setCommitted(bool value);
    void setUrgent(bool value);
    // How many locations that exist now are committed, and urgent.  The
    // flags change only through the constructors, the assignment and the
    // setters, which keep these exact: where one is 0, no state can be in
    // such a location and nothing need look at a state's locations.
    static uint32_t committedLocations() { return committedCount; }
    static uint32_t urgentLocations() { return urgentCount; }

    int process;
    int id;
    int number;

private:
    bool committed;
    bool urgent;
    static uint32_t committedCount;
    static uint32_t urgentCount;

public:
    std::string name;
    ChannelSet allChannels;
    ChannelSet urgentChannels;
    std::list<Transition*> urgentSyncEdges;
    std::list<Transition*> urgentBroadcastSends;
    ObjectHandle<TCTLExpression> invariant;
    std::string invariantText;

private:
    InvariantForm prepareInvariantForm() const;
    mutable InvariantForm preparedForm = InvariantForm::Unknown;
    mutable uint32_t boundClock = 0;
    mutable RawBound bound = 0;
};

// All locations of a System; their addresses never change.
class LocationTable
{
public:
    static constexpr unsigned maxLocations = 65535;

    explicit LocationTable(unsigned capacity);
    LocationTable(const LocationTable&) = delete;
    LocationTable& operator=(const LocationTable&) = delete;

    // Null when the table is full.
    ControlState* add(int process, int number, const std::string& name, bool committed, bool urgent);
    int size() const { return static_cast<int>(locations.size()); }
    ControlState* at(int id) { return &locations[static_cast<size_t>(id)]; }
    const ControlState* at(int id) const { return &locations[static_cast<size_t>(id)]; }

private:
    unsigned capacity;
    std::vector<ControlState> locations;
};

#endif
