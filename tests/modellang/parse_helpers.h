// Running one parse over a recording builder and reading back what it did.
#pragma once

#include <string>

#include "modellang/parser.h"
#include "recording_builder.h"

namespace testing_support {

struct ParseOutcome
{
    // result is the parse function's integer return and trace is what the RecordingBuilder
    // recorded.
    int result = 0;
    std::string trace;
    std::string errors;  // "message @line.col-line.col" joined by " | "
};

inline std::string spanText(const KLOB::SourcePosition& p)
{
    return std::to_string(p.firstLine) + "." + std::to_string(p.firstColumn) + "-" + std::to_string(p.lastLine) + "." +
           std::to_string(p.lastColumn);
}

// Only errors are listed; warnings are not part of the text.
inline std::string errorText(const KLOB::ErrorCollector& errors)
{
    std::string all;
    for (const auto& d : errors.getErrors()) {
        if (!all.empty())
            all += " | ";
        all += d.message + " @" + spanText(d.position);
    }
    return all;
}

inline ParseOutcome parseModel(const std::string& text, bool newSyntax, int mode)
{
    // Each call gets a fresh builder and collector, and newSyntax and mode go straight to
    // readModelText.
    RecordingBuilder builder;
    KLOB::ErrorCollector errors;
    ParseOutcome outcome;
    outcome.result = KLOB::readModelText(text.c_str(), &builder, &errors, newSyntax, mode);
    outcome.trace = builder.trace();
    outcome.errors = errorText(errors);
    return outcome;
}

inline ParseOutcome parseProperties(const std::string& text)
{
    RecordingBuilder builder;
    KLOB::ErrorCollector errors;
    ParseOutcome outcome;
    // The property parser takes no syntax flag or mode.
    outcome.result = KLOB::readPropertyText(text.c_str(), &builder, &errors);
    outcome.trace = builder.trace();
    outcome.errors = errorText(errors);
    return outcome;
}

}  // namespace testing_support
