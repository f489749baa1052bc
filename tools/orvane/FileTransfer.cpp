/*
 * Sends one file over a MessageChannel and receives it at the other end, with a byte count and
 * CRC-32 kept on both sides as the data passes. SendFile reads the opened file piece by piece,
 * then waits in ReadAnswer for the verdict that decides its report. ReceiveFile passes each piece
 * to an IncomingFile, and calls its Keep only after the size and CRC agree, before it confirms. An
 * IncomingFile therefore expects its constructor's checks, then any number of Write calls, then
 * one Keep. Expected failures during a transfer end up as text in TransferReport::problem, while a
 * path unusable from the start throws Failure.
 */
#include "FileTransfer.h"

#include "Cli.h"
#include "Progress.h"
#include "SystemTools.h"
#include "ToolLog.h"

#include <Basalt/Exception.h>
#include <OrvaneIO/DataInputFile.h>

#include <boost/crc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Orvane::Tool {
namespace {

// Payload only: with the kind byte in front, a full data message is 65537 bytes. ReceiveFile takes
// the length from each message and does not depend on this value.
constexpr std::uint64_t kPiece = 64 * 1024;

// The first three kinds travel from sender to receiver, the last two back. Both processes must use
// the same values.
constexpr std::uint8_t kHeader = 'H';
constexpr std::uint8_t kData = 'D';
constexpr std::uint8_t kEnd = 'E';
constexpr std::uint8_t kConfirmed = 'K';
constexpr std::uint8_t kRefused = 'X';

// The kind byte makes even a message with empty text one byte long, so it is not mistaken for the
// zero-length frame that ends a stream. Message(kHeader, "300") is 4 bytes.
std::vector<std::uint8_t> Message(std::uint8_t kind, const std::string& text) {
    std::vector<std::uint8_t> message(1 + text.size());
    message[0] = kind;
    std::copy(text.begin(), text.end(), message.begin() + 1);
    return message;
}

// Needs at least the kind byte, since it starts copying one past the beginning; a message of just
// that byte gives an empty string.
std::string TextOf(const std::vector<std::uint8_t>& message) {
    return std::string(message.begin() + 1, message.end());
}

// The size in decimal, or the CRC as 8 hex digits; nothing else.
bool ParseUnsigned(const std::string& text, int base, std::uint64_t& value) {
    if (base == 10)
        return ParseDecimal(text, value);
    // The length and digit test comes first because strtoull alone would also accept leading
    // spaces, a sign, "0x" or trailing text. Eight hex digits are at most ffffffff, so the
    // conversion cannot overflow.
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 16);
    return true;
}

// The receiver's one answer: confirmed, refused with a reason, or none.
void ReadAnswer(MessageChannel& channel, TransferReport& report) {
    std::vector<std::uint8_t> answer;
    if (!channel.Next(answer) || answer.empty()) {
        report.problem = "the receiver ended without confirming the file";
    } else if (answer[0] == kConfirmed) {
        // Compared as text, so this must be built exactly as ReceiveFile builds its confirmation:
        // 1000 bytes with CRC beef give "1000 0000beef" on both sides.
        const std::string expected = std::to_string(report.bytes) + " " + CrcText(report.crc);
        report.intact = TextOf(answer) == expected;
        if (!report.intact)
            report.problem = "the receiver confirmed \"" + TextOf(answer) + "\", not \"" + expected + "\"";
    } else if (answer[0] == kRefused) {
        // SendFile recognises a refusal by the opening words of this text, so the two must be
        // changed together.
        report.problem = "the receiver refused the file: " + TextOf(answer);
    } else {
        report.problem = "the receiver answered with something other than a confirmation";
    }
}

// Why the received file may not replace what is at `target`, or nothing.
// A link is replaced, not followed, unless it leads to a folder or to
// something that is not a regular file: a user naming /dev/stdout means
// the device, and renaming over it would only break the link.
std::optional<std::string> WhyNotReplaceable(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    std::error_code error;
    // symlink_status looks at the link itself, status at what it leads to. With the error_code
    // overloads a path that does not exist is reported as a status instead of an exception; it
    // then passes both tests below, as does a link to nothing.
    const fs::file_status own = fs::symlink_status(target, error);
    const fs::file_status led = fs::is_symlink(own) ? fs::status(target, error) : own;
    if (fs::is_directory(led))
        return std::string("it is a folder");
    if (fs::exists(led) && !fs::is_regular_file(led))
        return std::string(fs::is_symlink(own) ? "it is a link to" : "it is") +
               " something other than a regular file (a device, a FIFO or a socket), which is not replaced";
    return std::nullopt;
}

} // namespace

boost::intrusive_ptr<Core::IDataInput> OpenFileToSend(const std::string& path) {
    // The checks give false on a path that does not exist, so such a path passes both and reaches
    // Create, whose IOException becomes the Failure the caller sees.
    std::error_code ignored;
    // The receiver is told the size first: a stream without one (a FIFO, a
    // device) cannot be sent.
    if (std::filesystem::is_directory(path, ignored))
        throw Failure("cannot send " + path + ": it is a folder");
    if (std::filesystem::exists(path, ignored) && !std::filesystem::is_regular_file(path, ignored))
        throw Failure("cannot send " + path + ": it is not a regular file, so its size is not known");
    try {
        return Core::DataInputFile::Create(path);
    } catch (const Core::IOException& error) {
        throw Failure("cannot read " + path + ": " + ErrorText(error));
    }
}

IncomingFile::IncomingFile(const std::string& destination) : destination(destination) {
    namespace fs = std::filesystem;
    const fs::path target(destination);
    std::error_code error;
    // A path ending in a separator, such as "in/", has no file name part.
    if (target.filename().empty())
        throw Failure("cannot receive into " + destination + ": it is a folder");
    if (const auto why = WhyNotReplaceable(target))
        throw Failure("cannot receive into " + destination + ": " + *why);
    // For "in/data.bin" the folder is "in" and the stem ".data.bin.orvane-". A bare "data.bin"
    // gives an empty folder, which is accepted without the existence check.
    folder = target.parent_path().string();
    if (!folder.empty() && !fs::is_directory(folder, error))
        throw Failure("cannot receive into " + destination + ": the folder " + folder + " does not exist");
    stem = "." + target.filename().string() + ".orvane-";
    // Tried now, so that a folder the tool cannot write fails before anyone
    // waits for a peer; then removed until data comes, so that a receiver
    // killed while it waits leaves nothing behind.
    Open();
    part.reset();
}

void IncomingFile::Open() {
    try {
        part.emplace(folder, stem);
    } catch (const Failure& failure) {
        throw Failure("cannot write beside " + destination + ": " + failure.what());
    }
}

// Since the constructor drops its trial part file, the first Write, or Keep for an empty file,
// opens the real one here. It also turns Open's Failure into a false result, so that ReceiveFile
// can pass the reason on to the sender.
bool IncomingFile::Opened(std::string& problem) {
    try {
        if (!part)
            Open();
        return true;
    } catch (const Failure& failure) {
        problem = failure.what();
        return false;
    }
}

bool IncomingFile::Write(const std::uint8_t* data, std::uint64_t size, std::string& problem) {
    if (!Opened(problem))
        return false;
    if (part->Write(data, size, problem))
        return true;
    // The part file's own reason is already in `problem`; this puts the path in front of it.
    problem = "cannot write " + part->Path() + ": " + problem;
    return false;
}

bool IncomingFile::Keep(std::string& problem) {
    // An empty file has had no data to open it.
    if (!Opened(problem))
        return false;
    // Again, since something else may have been put there meanwhile.
    if (const auto why = WhyNotReplaceable(destination)) {
        problem = "cannot put the file in place at " + destination + ": " + *why;
        return false;
    }
    if (!part->PutInPlace(destination, problem)) {
        problem = "cannot put the file in place at " + destination + ": " + problem;
        return false;
    }
    return true;
}

// The zero padding matters: ParseUnsigned accepts a CRC only with exactly 8 digits, so 0xbeef must
// become "0000beef".
std::string CrcText(std::uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return text;
}

TransferReport SendFile(MessageChannel& channel, Core::IDataInput& file, bool showProgress) {
    const std::uint64_t size = file.GetSize();
    Progress progress("sent", size, showProgress);
    boost::crc_32_type crc;
    std::string sendProblem;
    // The length is passed apart from the vector because the piece buffer keeps its full size
    // while a read may fill only part of it. A false result leaves the reason in sendProblem,
    // which later overrides a missing confirmation.
    auto send = [&](const std::vector<std::uint8_t>& message, std::uint64_t length, const char* when) {
        if (channel.Send(message.data(), length))
            return true;
        sendProblem = std::string("the receiver closed the pipe ") + when;
        return false;
    };
    try {
        std::vector<std::uint8_t> piece(1 + kPiece);
        // The kind byte stays in place and each read lands behind it, so one buffer serves every
        // piece without copying.
        piece[0] = kData;
        const auto header = Message(kHeader, std::to_string(size));
        bool going = send(header, header.size(), "before the transfer started");
        while (going) {
            const std::uint64_t count = file.Read(piece.data() + 1, kPiece);
            if (count == 0)
                break;
            // The CRC takes in the piece before it is sent, but progress counts it only once sent.
            // After a failed send the two may differ, which does no harm as sendProblem then rules
            // out an intact report.
            crc.process_bytes(piece.data() + 1, static_cast<std::size_t>(count));
            going = send(piece, 1 + count, "during the transfer");
            if (going)
                progress.Add(count);
        }
        if (going) {
            const auto end = Message(kEnd, CrcText(crc.checksum()));
            if (send(end, end.size(), "before the end of the transfer"))
                channel.End();
        }
    } catch (const std::exception& error) {
        sendProblem = "sending failed: " + ErrorText(error);
    }
    if (!sendProblem.empty()) {
        // So that a receiver still reading stops, and answers.
        try {
            // An exception here is dropped because sendProblem already holds the first failure,
            // the one to report.
            channel.End();
        } catch (const std::exception&) {
        }
    }
    progress.Finish();
    TransferReport report;
    report.bytes = progress.Bytes();
    report.crc = crc.checksum();
    report.seconds = progress.Seconds();
    // A receiver that refused the file says why before it closes the pipe.
    ReadAnswer(channel, report);
    // A refusal explains why the pipe was closed, so it outranks the send error that followed from
    // it. Any other answer, even a confirmation, gives way to sendProblem.
    if (!sendProblem.empty() && report.problem.rfind("the receiver refused", 0) != 0) {
        report.intact = false;
        report.problem = sendProblem;
    }
    // ReadAnswer compares with the bytes actually sent, so a confirmation alone does not show that
    // they match the size read at the start.
    if (report.intact && report.bytes != size) {
        report.intact = false;
        report.problem = file.GetPath().utf8string() + " changed while it was sent";
    }
    return report;
}

TransferReport ReceiveFile(MessageChannel& channel, IncomingFile& file, bool showProgress) {
    TransferReport report;
    Progress progress("received", 0, showProgress);
    boost::crc_32_type crc;
    std::vector<std::uint8_t> message;
    std::uint64_t announced = 0;
    bool ended = false;

    // What did arrive, whatever the end.
    auto measure = [&] {
        // Runs twice when a check after the end message fails, once directly and once through
        // refuse, so Progress::Finish must tolerate being repeated.
        progress.Finish();
        report.bytes = progress.Bytes();
        report.crc = crc.checksum();
        report.seconds = progress.Seconds();
    };
    // Leaves `intact` false and tells the sender why, then ends the stream; each caller returns
    // straight after it. The report is filled in before the answer is sent, so a failing channel
    // cannot lose it.
    auto refuse = [&](const std::string& problem) {
        measure();
        report.problem = problem;
        try {
            const auto answer = Message(kRefused, problem);
            channel.Send(answer.data(), answer.size());
            channel.End();
        } catch (const std::exception&) {
            // The sender has gone; the report says what went wrong.
        }
    };

    if (!channel.Next(message)) {
        report.problem = "the sender ended before sending anything";
        return report;
    }
    if (message[0] != kHeader || !ParseUnsigned(TextOf(message), 10, announced)) {
        refuse("this is not a file sent with orvane send");
        return report;
    }
    progress.SetTotal(announced);
    while (!ended) {
        if (!channel.Next(message)) {
            // No answer is sent on this path, and Keep is not reached, so the destination stays as
            // it was.
            measure();
            report.problem = "the sender stopped after " + std::to_string(progress.Bytes()) + " of " +
                             std::to_string(announced) + " bytes";
            return report;
        }
        if (message[0] == kData) {
            const std::uint64_t count = message.size() - 1;
            // Checked before writing, so the part file cannot grow past the announced size: with
            // 10 announced and 8 received, a piece of 3 makes 11 and is refused.
            if (progress.Bytes() + count > announced) {
                refuse("more data than the " + std::to_string(announced) + " bytes announced");
                return report;
            }
            std::string problem;
            if (!file.Write(message.data() + 1, count, problem)) {
                refuse(problem);
                return report;
            }
            crc.process_bytes(message.data() + 1, static_cast<std::size_t>(count));
            progress.Add(count);
        } else if (message[0] == kEnd) {
            ended = true;
        } else {
            refuse("an unknown message in the transfer");
            return report;
        }
    }
    measure();

    std::uint64_t sentCrc = 0;
    // The size goes first, so a short transfer is reported by its byte counts and not as a CRC
    // mismatch. For an empty file both counts are 0 and the CRC is 00000000.
    if (report.bytes != announced) {
        refuse(std::to_string(report.bytes) + " bytes arrived, " + std::to_string(announced) + " were announced");
        return report;
    }
    if (!ParseUnsigned(TextOf(message), 16, sentCrc) || sentCrc != report.crc) {
        refuse("the CRC-32 of the bytes that arrived is " + CrcText(report.crc) + ", the sender's is " +
               TextOf(message));
        return report;
    }
    std::string problem;
    // Must come before the confirmation: a 'K' tells the sender that the file is in place, and a
    // failure here can still be sent as a refusal.
    if (!file.Keep(problem)) {
        refuse(problem);
        return report;
    }
    // Set before answering, so that a lost confirmation does not turn a kept file into a failed
    // transfer on this side.
    report.intact = true;
    const auto answer = Message(kConfirmed, std::to_string(report.bytes) + " " + CrcText(report.crc));
    try {
        channel.Send(answer.data(), answer.size());
        channel.End();
    } catch (const std::exception&) {
        // The file is complete; only the sender misses the confirmation.
    }
    return report;
}

} // namespace Orvane::Tool
