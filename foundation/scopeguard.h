// A scoped cleanup for error paths: what the scope must undo if it is left
// early (states held in a container, a member to restore) runs when the
// guard goes, also through an exception, unless the normal path dismissed it
// after handing those things on.  The cleanup runs from a destructor and must
// not throw.  Header only.
#pragma once

#include <utility>

template <class F>
class ScopeGuard
{
public:
    explicit ScopeGuard(F cleanup) : cleanup(std::move(cleanup)) {}
    ~ScopeGuard()
    {
        if (armed)
            cleanup();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // What the cleanup would undo has been handed on.
    void dismiss() { armed = false; }

private:
    F cleanup;
    bool armed = true;
};
