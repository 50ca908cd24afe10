/*
 * Picks options with values out of an argument list: one function reads a single position, the
 * other walks the list with it and keeps the arguments that are not the option.
 */
#include "text/command_line.h"

namespace zendra {

OptionValue ReadOptionAt(const std::vector<std::string>& args, std::size_t& i, std::string_view name)
{
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            return {OptionValue::Status::Missing, {}};
        }
        // Moving i onto the value makes the caller's own ++i step past it.
        return {OptionValue::Status::Given, args[++i]};
    }
    // The "=" must follow directly, so "--port" does not match "--portable=1"; "--port=" is Given
    // with an empty value.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return {OptionValue::Status::Given, arg.substr(name.size() + 1)};
    }
    return {};
}

OptionValue TakeOption(std::vector<std::string>& args, std::string_view name)
{
    OptionValue result;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        OptionValue read = ReadOptionAt(args, i, name);
        if (read.status == OptionValue::Status::Absent) {
            rest.push_back(std::move(args[i]));
        } else if (result.status != OptionValue::Status::Missing) {
            // Once Missing, the result stays so, whatever later occurrences hold.
            result = std::move(read);
        }
    }
    args = std::move(rest);
    return result;
}

} // namespace zendra
