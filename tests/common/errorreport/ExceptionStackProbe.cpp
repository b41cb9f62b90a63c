// A library the exception notifier test loads at run time, standing in for the database client,
// which throws and catches exceptions of its own.
#include <stdexcept>

extern "C" int probe_throw_and_catch() {
    try {
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
        return 1;
    }
}

extern "C" void probe_throw_out() { throw std::runtime_error("probe"); }
