#include "model/branchingcondition.h"

#include <algorithm>

#include "model/bytecodecompiler.h"
#include "model/commonbuilder.h"
#include "model/program.h"
#include "model/state.h"
#include "model/variable.h"

using namespace KLOB;

int32_t BranchingCondition::evaluate(PublicState* state)
{
    // Recording states have no location vector of their own.
    GlobalState* global = state->getGlobalState();
    const ControlState* const* at = global != nullptr ? global->locations() : nullptr;
    int32_t k = start;
    while (k >= 0) {
        const Step& step = steps[static_cast<size_t>(k)];
        bool yes;
        if (step.part != nullptr)
            yes = step.part->evaluate(state) != 0;
        else
            yes = (at != nullptr ? at[step.process] : state->getLocation(step.process)) == step.location;
        k = yes ? step.onTrue : step.onFalse;
    }
    return k == holds ? 1 : 0;
}

void BranchingCondition::accept(ExpressionVisitor& visitor)
{
    for (const ObjectHandle<Expression>& part : parts)
        part->accept(visitor);
    visitor.visitOther(this);
}

namespace {

enum class NodeKind { And, Or, Not, Location, Constant, Part };

// One node of the condition's tree of connectives, in preorder (children
// after their parent).
struct Node
{
    ExpressionHandle e;
    NodeKind kind;
    int32_t first = -1;
    int32_t second = -1;
    // Operand words the whole condition's bytecode holds when this node's
    // code starts: the left value of each && and || whose right side it is.
    int32_t context;
    const Location* location = nullptr;
    bool hasLocation = false;
};

// The location a name denotes, read the way the bytecode reads it (a
// process's location through the process, no reference in between), so
// that testing it directly can raise nothing the bytecode would.
const Location* locationAtom(Variable* scope, const ExpressionHandle& e)
{
    auto named = [scope](const ExpressionHandle& name) -> Variable* {
        if (scope == nullptr || name.empty() || name.getKind() != KindIdentifier || name.getSymbol().empty())
            return nullptr;
        if (!name.getType().empty() && name.getType().hasPrefix(PrefixReference))
            return nullptr;
        return scope->lookup(name.getSymbol());
    };
    Variable* v = nullptr;
    if (e.getKind() == KindIdentifier)
        v = named(e);
    else if (e.getKind() == KindDot && e.getIndex() >= 0) {
        Variable* process = named(e[0]);
        v = process == nullptr ? nullptr : process->getChild(e.getIndex());
    }
    return dynamic_cast<const Location*>(v);
}

// Past these the split is not attempted: an integer part whose operand
// words might reach the stack's end, and conditions so large that their
// runs together might near one run's instruction budget.
constexpr int32_t stackLimit = Program::stackWords - 1;
constexpr size_t nodeLimit = 1u << 20;

// Whether the part, run with context words below it, stays clear of the
// operand stack's end; counts its nodes into seen.  A level of an
// expression holds at most four words while its deepest operand runs.
bool partFits(const ExpressionHandle& part, int32_t context, size_t& seen)
{
    std::vector<std::pair<ExpressionHandle, int32_t>> pending{{part, 1}};
    while (!pending.empty()) {
        const auto [e, level] = pending.back();
        pending.pop_back();
        if (++seen > nodeLimit || context + 4 * level > stackLimit)
            return false;
        for (int32_t k = 0; k < e.getSize(); ++k)
            if (!e[k].empty())
                pending.push_back({e[k], level + 1});
    }
    return true;
}

std::vector<Node> connectives(Variable* scope, const ExpressionHandle& root)
{
    std::vector<Node> nodes;
    // (expression, parent, which child, context)
    struct Pending
    {
        ExpressionHandle e;
        int32_t parent;
        bool second;
        int32_t context;
    };
    std::vector<Pending> pending{{root, -1, false, 0}};
    while (!pending.empty() && nodes.size() <= nodeLimit) {
        const Pending p = pending.back();
        pending.pop_back();
        const int32_t index = static_cast<int32_t>(nodes.size());
        if (p.parent >= 0)
            (p.second ? nodes[static_cast<size_t>(p.parent)].second : nodes[static_cast<size_t>(p.parent)].first) =
                index;
        Node node{p.e, NodeKind::Part, -1, -1, p.context};
        const int32_t kind = p.e.getKind();
        if (kind == KindAnd || kind == KindOr) {
            node.kind = kind == KindAnd ? NodeKind::And : NodeKind::Or;
            pending.push_back({p.e[1], index, true, p.context + 1});
            pending.push_back({p.e[0], index, false, p.context});
        } else if (kind == KindNot) {
            node.kind = NodeKind::Not;
            pending.push_back({p.e[0], index, false, p.context});
        } else if (kind == KindConstant)
            node.kind = NodeKind::Constant;
        else if ((node.location = locationAtom(scope, p.e)) != nullptr)
            node.kind = NodeKind::Location;
        nodes.push_back(node);
    }
    return nodes;
}

bool isConnective(NodeKind kind)
{
    return kind == NodeKind::And || kind == NodeKind::Or || kind == NodeKind::Not;
}

}  // namespace

ObjectHandle<Expression> compileBranchingCondition(Compiler& compiler, Variable* scope, const ExpressionHandle& expr)
{
    if (expr.empty() || containsCall(expr))
        return ObjectHandle<Expression>();
    std::vector<Node> nodes = connectives(scope, expr);
    if (nodes.size() > nodeLimit)
        return ObjectHandle<Expression>();
    for (size_t n = nodes.size(); n-- > 0;) {
        Node& node = nodes[n];
        node.hasLocation = node.kind == NodeKind::Location ||
                           (node.first >= 0 && nodes[static_cast<size_t>(node.first)].hasLocation) ||
                           (node.second >= 0 && nodes[static_cast<size_t>(node.second)].hasLocation);
    }
    if (!nodes[0].hasLocation)
        return ObjectHandle<Expression>();

    // A part runs as bytecode of its own: a subtree without location atoms.
    auto isPart = [](const Node& node) {
        return node.kind == NodeKind::Part || (isConnective(node.kind) && !node.hasLocation);
    };
    const int32_t line = expr.getPosition().firstLine;
    size_t seen = 0;
    std::vector<bool> insidePart(nodes.size(), false);
    for (size_t n = 0; n < nodes.size(); ++n) {
        const Node& node = nodes[n];
        const bool inside = insidePart[n];
        if (!inside && isPart(node)) {
            // Each part starts the line register afresh: it must be the line
            // the whole condition would report.
            if (node.e.getPosition().firstLine != line || !partFits(node.e, node.context, seen))
                return ObjectHandle<Expression>();
        } else if (!inside && node.context + 2 > stackLimit)
            return ObjectHandle<Expression>();
        if (inside || isPart(node)) {
            if (node.first >= 0)
                insidePart[static_cast<size_t>(node.first)] = true;
            if (node.second >= 0)
                insidePart[static_cast<size_t>(node.second)] = true;
        }
    }

    ObjectHandle<BranchingCondition> condition(new BranchingCondition());
    auto addStep = [&condition](const ControlState* location, Expression* part, int32_t process, int32_t onTrue,
                                int32_t onFalse) {
        condition->steps.push_back({location, part, process, onTrue, onFalse});
        return static_cast<int32_t>(condition->steps.size() - 1);
    };
    // Each node is built with the steps that follow where it holds and
    // where it fails; the right side of && and || first, since the left
    // side's steps lead to it.  slots receive the first step of each build.
    struct Task
    {
        int32_t node;
        int32_t onTrue;
        int32_t onFalse;
        size_t slot;
        // For && and ||: the slot that holds the built right side.
        size_t right;
    };
    constexpr size_t none = static_cast<size_t>(-1);
    std::vector<int32_t> slots{BranchingCondition::fails};
    std::vector<Task> tasks{{0, BranchingCondition::holds, BranchingCondition::fails, 0, none}};
    while (!tasks.empty()) {
        const Task t = tasks.back();
        tasks.pop_back();
        const Node& node = nodes[static_cast<size_t>(t.node)];
        if (t.right != none) {
            const int32_t right = slots[t.right];
            if (node.kind == NodeKind::And)
                tasks.push_back({node.first, right, t.onFalse, t.slot, none});
            else
                tasks.push_back({node.first, t.onTrue, right, t.slot, none});
            continue;
        }
        if (isPart(node)) {
            ObjectHandle<Expression> code = compileDiscreteExpression(compiler, node.e);
            condition->parts.push_back(code);
            slots[t.slot] = addStep(nullptr, code.get(), -1, t.onTrue, t.onFalse);
            continue;
        }
        switch (node.kind) {
        case NodeKind::Location:
            slots[t.slot] = addStep(node.location->location, nullptr, node.location->process, t.onTrue, t.onFalse);
            break;
        case NodeKind::Constant:
            slots[t.slot] = node.e.getValue() != 0 ? t.onTrue : t.onFalse;
            break;
        case NodeKind::Not:
            tasks.push_back({node.first, t.onFalse, t.onTrue, t.slot, none});
            break;
        default: {
            const size_t right = slots.size();
            slots.push_back(BranchingCondition::fails);
            tasks.push_back({t.node, t.onTrue, t.onFalse, t.slot, right});
            tasks.push_back({node.second, t.onTrue, t.onFalse, right, none});
            break;
        }
        }
    }
    condition->start = slots[0];
    return condition;
}
