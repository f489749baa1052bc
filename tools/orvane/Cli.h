// The command line of one subcommand: its description (for --help and for
// checking) and the arguments given, checked against it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Orvane::Tool {

// Bad usage: the message says what is wrong; the tool exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed operation: the message names what failed; the tool exits with 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An exception's text as one line: a "Pipe is invalid" text goes on with
// the call stack, which is for logs, not for the user.
std::string FirstLine(const std::exception& error);

// A whole number in plain decimal digits (no sign, space or prefix) that
// fits 64 bits.
bool ParseDecimal(const std::string& text, std::uint64_t& value);

struct OptionSpec {
    std::string name;  // "--frames"
    std::string value; // the value's placeholder ("SECONDS"), empty for a flag
    std::string help;
};

struct CommandSpec {
    std::string name;
    std::string arguments; // "NAME FILE", for the usage line
    std::string summary;   // one line, for the list of subcommands
    std::string details;   // the body of --help
    std::vector<OptionSpec> options;
    std::size_t minPositionals = 0;
    std::size_t maxPositionals = 0;
    // Passes everything after "--" through (to other programs).
    bool takesPassThrough = false;
    // Left out of the list of subcommands.
    bool hidden = false;
};

// The arguments of one run, checked against its usage. Options may come
// before, between or after the positionals, as "--name value" or
// "--name=value"; "--" ends the options.
class Arguments {
public:
    // Throws UsageError for an unknown option, a missing value or the wrong
    // number of positionals (unless --help was asked for).
    Arguments(const CommandSpec& usage, const std::vector<std::string>& arguments);

    bool HelpAsked() const { return help; }
    bool Flag(const std::string& name) const;
    std::optional<std::string> Value(const std::string& name) const;
    // A number of seconds in decimal ("5", "0.25"); UsageError when it is
    // not one.
    double Seconds(const std::string& name, double fallback) const;
    // A positive whole number in decimal; UsageError when it is not one.
    std::uint64_t Count(const std::string& name, std::uint64_t fallback) const;
    const std::vector<std::string>& Positionals() const { return positionals; }
    const std::vector<std::string>& PassThrough() const { return passThrough; }

private:
    const OptionSpec* Find(const std::string& name) const;

    const CommandSpec& usage;
    bool help = false;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;
    std::vector<std::string> positionals;
    std::vector<std::string> passThrough;
};

// "usage: orvane NAME ARGUMENTS", the details and the options.
std::string HelpText(const CommandSpec& usage);

} // namespace Orvane::Tool
