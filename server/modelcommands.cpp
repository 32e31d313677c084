#include "server/modelcommands.h"

#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "model/errors.h"
#include "model/tables.h"
#include "modellang/loader.h"
#include "modellang/system.h"
#include "server/globals.h"
#include "server/lineio.h"

namespace {

// A reply line never carries a raw newline from model text.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

void writeProcesses(std::ostream& out, KLOB::TimedAutomataSystem& model)
{
    for (KLOB::ProcessDecl& process : model.getProcesses()) {
        out << oneLine(process.symbol.getName()) << '\n';
        out << oneLine(process.templ == nullptr ? std::string() : process.templ->symbol.getName()) << '\n';
        for (const auto& [parameter, argument] : process.mapping) {
            out << oneLine(parameter.getName()) << '\n';
            out << oneLine(argument.toString(false)) << '\n';
        }
        out << ".\n";
    }
}

}  // namespace

void writeDiagnostics(const char* kind, const std::vector<KLOB::Diagnostic>& records)
{
    std::ostream& out = serverOutput();
    for (const KLOB::Diagnostic& record : records) {
        const KLOB::SourcePosition& p = record.position;
        out << kind << '\n'
            << oneLine(record.path) << '\n'
            << p.firstLine << ' ' << p.firstColumn << ' ' << p.lastLine << ' ' << p.lastColumn << '\n'
            << oneLine(record.message) << '\n'
            << ".\n";
    }
}

void writeModelListing(KLOB::TimedAutomataSystem& model)
{
    std::ostream& out = serverOutput();
    const VariableInfo& integers = VariableInfo::integers();
    for (int v = 0; v < integers.size(); ++v)
        out << oneLine(integers.at(v).name) << ' ';
    out << '\n';
    // The time clock is the checker's own: clients never see it.
    for (int c = 0; c < ClockInfo::size(); ++c)
        if (c != ClockInfo::tauClock)
            out << oneLine(ClockInfo::at(c).name) << ' ';
    out << '\n';
    writeProcesses(out, model);
    out << ".\n";
}

namespace {

// A model block, read and loaded; nothing is written yet.
struct ReceivedModel
{
    std::unique_ptr<KLOB::TimedAutomataSystem> model;
    KLOB::ErrorCollector errors;
};

void receiveModel(ReceivedModel& received)
{
    std::string text;
    if (!readTextBlock(text))
        throw ProtocolError("%s", "Protocol violation when receiving system");
    received.model = std::make_unique<KLOB::TimedAutomataSystem>();
    bool loaded = KLOB::loadXmlBuffer(text.c_str(), &received.errors, received.model.get(), true);
    // A document the reader gave up on must never be accepted.
    if (!loaded && !received.errors.hasErrors())
        received.errors.addError("%s", "The XML document cannot be read");
}

// "ok", the errors and warnings and "."; after errors also the closing ".".
// Answers whether the model has no errors.
bool writeReceived(const ReceivedModel& received)
{
    std::ostream& out = serverOutput();
    out << "ok\n";
    writeDiagnostics("error", received.errors.getErrors());
    writeDiagnostics("warning", received.errors.getWarnings());
    out << ".\n";
    if (received.errors.hasErrors()) {
        out << ".\n";
        return false;
    }
    return true;
}

}  // namespace

void handleSyntaxCheck()
{
    expectRequest(RequestPart::TextBlock);
    ReceivedModel received;
    receiveModel(received);
    if (!writeReceived(received))
        return;
    // No compiled model exists: the variable and clock lines stay empty.
    std::ostream& out = serverOutput();
    out << "\n\n";
    writeProcesses(out, *received.model);
    out << ".\n";
}

void handleNewXMLSystem2()
{
    expectRequest(RequestPart::TextBlock);
    // The old checker goes whatever the new model turns out to be.
    resetChecker();
    ReceivedModel received;
    receiveModel(received);
    if (received.errors.hasErrors()) {
        writeReceived(received);
        return;
    }
    delete currentModel;
    currentModel = received.model.release();
    currentModelError.clear();
    // Compiled before anything is written: a model whose initial state
    // cannot be made gets its one error reply, and so does a fatal failure.
    ensureChecker();
    writeReceived(received);
    writeModelListing(*currentModel);
}
