#pragma once
// Runs a clean-up when the scope ends, also when an exception leaves it.
#include <utility>

namespace tolva::base {

template <typename F>
class Finally {
public:
    explicit Finally(F f) : f_(std::move(f)) {}
    ~Finally() { f_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    F f_;
};

}  // namespace tolva::base
