#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace zendra {

// What an exception says, for a log line or a warning: its what() text, or that it was no
// std::exception.
std::string ExceptionText(const std::exception_ptr& error);

// Runs job; nothing when it returned, else what the exception it threw says. For the entry of a
// thread: an exception that leaves a thread's function ends the whole process (std::terminate).
std::optional<std::string> RunCatching(const std::function<void()>& job);

} // namespace zendra
