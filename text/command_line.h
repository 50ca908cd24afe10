#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Options that take a value, as the three programs read them: "--name VALUE" or "--name=VALUE".
struct OptionValue {
    enum class Status { Absent, Given, Missing };
    Status status = Status::Absent;
    std::string value;

    bool given() const { return status == Status::Given; }
    bool missing() const { return status == Status::Missing; }
};

// Reads args[i] as the option name. When it is that option with its value, i moves onto the
// value's position; "--name" as the last argument is Missing.
OptionValue ReadOptionAt(const std::vector<std::string>& args, std::size_t& i, std::string_view name);

// Takes every occurrence of the option out of args, wherever it stands; the last value given
// wins, and a value missing anywhere makes the whole option Missing.
OptionValue TakeOption(std::vector<std::string>& args, std::string_view name);

} // namespace zendra
