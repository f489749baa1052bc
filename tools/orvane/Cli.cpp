/*
 * Sorts the arguments of one subcommand into flags, values, positionals and pass-through, and
 * writes its help from the same CommandSpec. The constructor does the sorting and checks option
 * names and the number of positionals; Seconds and Count read their text as a number only when a
 * command asks for it. Bad input at either stage ends in a UsageError. The spec is kept by
 * reference, so it must outlive the Arguments built on it.
 */
#include "Cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Orvane::Tool {

std::string FirstLine(const std::exception& error) {
    const std::string text = error.what();
    // Without a newline find gives npos, and substr then returns the whole text.
    return text.substr(0, text.find('\n'));
}

Arguments::Arguments(const CommandSpec& usage, const std::vector<std::string>& arguments) : usage(usage) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Past "--" even "--help" is plain text. A command that takes no pass-through gets these
        // as positionals, which is how a file name starting with a dash can be given.
        if (optionsEnded) {
            (usage.takesPassThrough ? passThrough : positionals).push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Parsing goes on, so an unknown option still throws when help was asked for; only the
        // counts of positionals go unchecked.
        if (argument == "--help" || argument == "-h") {
            help = true;
            continue;
        }
        // "-" alone is a positional (standard input or output, by custom).
        if (argument.size() < 2 || argument[0] != '-') {
            positionals.push_back(argument);
            continue;
        }
        const std::size_t equals = argument.find('=');
        // Only the first "=" splits: "--messages=5" gives the name "--messages" and the value "5".
        // Without one, equals is npos and the name is the whole argument.
        const std::string name = argument.substr(0, equals);
        const OptionSpec* option = Find(name);
        if (!option)
            throw UsageError("unknown option " + name);
        if (option->value.empty()) {
            if (equals != std::string::npos)
                throw UsageError(name + " takes no value");
            flags.insert(name);
        } else if (equals != std::string::npos) {
            // Assignment lets the last of repeated options win. "--name=" stores an empty value.
            values[name] = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is the value whatever it looks like, even "--"; the increment
            // keeps the loop from reading it twice.
            values[name] = arguments[++i];
        } else {
            throw UsageError(name + " needs a value (" + option->value + ")");
        }
    }
    if (help)
        return;
    if (positionals.size() < usage.minPositionals)
        throw UsageError(usage.arguments.empty() ? "missing arguments"
                                                 : "missing arguments: expected " + usage.arguments);
    if (positionals.size() > usage.maxPositionals)
        throw UsageError("unexpected argument '" + positionals[usage.maxPositionals] + "'");
}

const OptionSpec* Arguments::Find(const std::string& name) const {
    for (const OptionSpec& option : usage.options)
        if (option.name == name)
            return &option;
    return nullptr;
}

bool Arguments::Flag(const std::string& name) const {
    return flags.count(name) != 0;
}

std::optional<std::string> Arguments::Value(const std::string& name) const {
    const auto found = values.find(name);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

bool ParseDecimal(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // error must be wiped first. 18446744073709551615 passes, one more fails.
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

double Arguments::Seconds(const std::string& name, double fallback) const {
    const std::optional<std::string> text = Value(name);
    if (!text)
        return fallback;
    // Digits with at most one point among or after them; strtod alone would
    // take hex, exponents, signs, spaces and "inf" too.
    const std::size_t point = text->find('.');
    // "5", "5." and ".5" pass. "." fails because both parts are empty, "1.2.3" because the
    // fraction "2.3" still holds a point.
    const std::string whole = text->substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text->substr(point + 1);
    const bool digitsOnly = whole.find_first_not_of("0123456789") == std::string::npos &&
                            fraction.find_first_not_of("0123456789") == std::string::npos;
    if (!digitsOnly || whole.size() + fraction.size() == 0)
        throw UsageError(name + " wants a number of seconds, not '" + *text + "'");
    const double seconds = std::strtod(text->c_str(), nullptr);
    // Enough digits overflow a double to infinity, which the digit check cannot see.
    if (!std::isfinite(seconds))
        throw UsageError(name + " wants a number of seconds, not '" + *text + "'");
    return seconds;
}

std::uint64_t Arguments::Count(const std::string& name, std::uint64_t fallback) const {
    const std::optional<std::string> text = Value(name);
    if (!text)
        return fallback;
    std::uint64_t count = 0;
    // Refusing 0 lets callers compute count - 1 without wrapping.
    if (!ParseDecimal(*text, count) || count == 0)
        throw UsageError(name + " wants a positive whole number, not '" + *text + "'");
    return count;
}

std::string HelpText(const CommandSpec& usage) {
    std::string text = "usage: orvane " + usage.name;
    if (!usage.options.empty())
        text += " [options]";
    if (!usage.arguments.empty())
        text += " " + usage.arguments;
    text += "\n\n" + usage.summary + "\n";
    if (!usage.details.empty())
        text += "\n" + usage.details;
    if (!usage.details.empty() && usage.details.back() != '\n')
        text += "\n";
    text += "\noptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionSpec& option : usage.options)
        rows.emplace_back(option.name + (option.value.empty() ? "" : " " + option.value), option.help);
    rows.emplace_back("-h, --help", "show this help and exit");
    // The help texts line up two spaces after the widest left column: beside "--messages N" (12
    // characters), "-h, --help" (10) is padded with 4.
    std::size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    for (const auto& row : rows)
        text += "  " + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
    return text;
}

} // namespace Orvane::Tool
