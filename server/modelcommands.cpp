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
        out << oneLine(process.templ == nullptr ? std::string() : process.templ->symbol.getName())
            << '\n';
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

// Reads a model block, loads it and answers "ok", its errors and warnings
// and "."; after errors also the closing ".".  Answers the model when it has
// no errors, else null.
std::unique_ptr<KLOB::TimedAutomataSystem> receiveModel()
{
    std::ostringstream text;
    if (!readTextBlock(text))
        throw ProtocolError("%s", "Protocol violation when receiving system");
    KLOB::ErrorCollector errors;
    auto model = std::make_unique<KLOB::TimedAutomataSystem>();
    bool loaded = KLOB::loadXmlBuffer(text.str().c_str(), &errors, model.get(), true);
    // A document the reader gave up on must never be accepted.
    if (!loaded && !errors.hasErrors())
        errors.addError("%s", "The XML document cannot be read");

    std::ostream& out = serverOutput();
    out << "ok\n";
    writeDiagnostics("error", errors.getErrors());
    writeDiagnostics("warning", errors.getWarnings());
    out << ".\n";
    if (errors.hasErrors()) {
        out << ".\n";
        return nullptr;
    }
    return model;
}

} // namespace

void handleSyntaxCheck()
{
    std::unique_ptr<KLOB::TimedAutomataSystem> model = receiveModel();
    if (!model)
        return;
    // No compiled model exists: the variable and clock lines stay empty.
    std::ostream& out = serverOutput();
    out << "\n\n";
    writeProcesses(out, *model);
    out << ".\n";
}

void handleNewXMLSystem2()
{
    // The old checker goes whatever the new model turns out to be.
    resetChecker();
    std::unique_ptr<KLOB::TimedAutomataSystem> model = receiveModel();
    if (!model)
        return;
    delete currentModel;
    currentModel = model.release();
    ensureChecker();
    writeModelListing(*currentModel);
}
