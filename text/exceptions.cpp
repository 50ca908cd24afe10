/*
 * Turns a caught exception into text by rethrowing it and catching it again by type.
 */
#include "text/exceptions.h"

namespace zendra {

std::string ExceptionText(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined behaviour, so an empty one is answered first.
    if (!error) {
        return "no exception";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is no std::exception";
    }
}

std::optional<std::string> RunCatching(const std::function<void()>& job)
{
    try {
        job();
        return std::nullopt;
    } catch (...) {
        return ExceptionText(std::current_exception());
    }
}

} // namespace zendra
