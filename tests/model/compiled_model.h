#ifndef TESTS_MODEL_COMPILED_MODEL_H
#define TESTS_MODEL_COMPILED_MODEL_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modellang/diagnostics.h"
#include "modellang/loader.h"
#include "modellang/system.h"
#include "model/bytecodecompiler.h"
#include "model/commonbuilder.h"
#include "model/propertybuilder.h"
#include "model/system.h"
#include "model/variable.h"
#include "model_fixture.h"

// A model read from text, type-checked and compiled; states made from it
// go back to the pool at the end.
class CompiledModelTest : public ModelTest
{
protected:
    void TearDown() override
    {
        releaseStates();
        system.reset();
        builder.reset();
        model.reset();
        ModelTest::TearDown();
    }

    // States go back to the pool of the system that made them.
    void releaseStates()
    {
        for (GlobalState* s : states)
            s->release();
        states.clear();
    }

    static std::string messages(const KLOB::ErrorCollector& errors)
    {
        std::string all;
        for (const KLOB::Diagnostic& d : errors.getErrors())
            all += d.message + " | ";
        return all;
    }

    // Reads the model; answers false (with a test failure) on errors.
    bool load(const std::string& text)
    {
        releaseStates();
        clearTables();
        system.reset();
        builder.reset();
        model = std::make_unique<KLOB::TimedAutomataSystem>();
        KLOB::ErrorCollector errors;
        bool ok = KLOB::loadModelText(text.c_str(), &errors, model.get(), true);
        EXPECT_TRUE(ok && !errors.hasErrors()) << text << ": " << messages(errors);
        return ok && !errors.hasErrors();
    }

    bool compile(const std::string& text)
    {
        if (!load(text))
            return false;
        builder = ObjectHandle<CommonBuilder>(new CommonBuilder(model.get()));
        system = builder->build();
        return true;
    }

    // A typed expression over the global declarations.
    KLOB::ExpressionHandle expression(const std::string& text)
    {
        KLOB::ErrorCollector errors;
        KLOB::ExpressionHandle e = KLOB::loadExpression(text.c_str(), &errors, model.get(), true);
        EXPECT_FALSE(errors.hasErrors()) << text << ": " << messages(errors);
        EXPECT_FALSE(e.empty()) << text;
        return e;
    }

    // The variable whose name is the given text; null when there is none.
    Variable* variable(const std::string& name) const
    {
        const VariableTable& table = *builder->getVariables();
        for (int i = 0; i < table.size(); ++i)
            if (table.at(i)->getName() == name)
                return table.at(i);
        return nullptr;
    }

    int32_t valueOf(GlobalState* state, const std::string& name) const
    {
        Variable* v = variable(name);
        EXPECT_NE(v, nullptr) << name;
        return v == nullptr ? -99999 : v->getValue(state);
    }

    // The first error of the property text, empty when it is accepted.
    std::string propertyError(const std::string& text)
    {
        ObjectHandle<PropertyBuilder> properties(new PropertyBuilder(builder));
        properties->readText(text.c_str());
        if (!properties->hasErrors())
            return std::string();
        return properties->getErrors().getErrors().front().message;
    }

    GlobalState* initialState()
    {
        GlobalState* s = system->getInitialState();
        states.push_back(s);
        return s;
    }

    // Compiles an expression over the global frame and runs it once.
    int32_t run(const std::string& text, GlobalState* state)
    {
        KLOB::ExpressionHandle e = expression(text);
        KLOB::RangeEvaluator valuation(model->getConstantValuation());
        Compiler compiler(builder->getProgram(), builder->getVariables(), valuation, builder->getVariables()->at(0));
        return compiler.compileValue(e)->evaluate(state);
    }

    std::unique_ptr<KLOB::TimedAutomataSystem> model;
    ObjectHandle<CommonBuilder> builder;
    ObjectHandle<System> system;
    std::vector<GlobalState*> states;
};

#endif
