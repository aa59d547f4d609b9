// QvScopeExit: runs a function when it goes out of scope unless dismissed,
// so that a pair (open/close, create/remove) is undone on every exit path of
// the caller's code. Lives on the stack of the thread that made it.
#pragma once

#include <utility>

template <typename Function>
class QvScopeExit {
public:
    explicit QvScopeExit(Function function) : function(std::move(function)) {}
    ~QvScopeExit()
    {
        if (armed)
            function();
    }
    QvScopeExit(const QvScopeExit&) = delete;
    QvScopeExit& operator=(const QvScopeExit&) = delete;

    // The function will not run.
    void Dismiss() { armed = false; }

private:
    Function function;
    bool armed = true;
};
