#include "FileTransfer.h"

#include "Cli.h"
#include "Progress.h"
#include "SystemTools.h"

#include <Basalt/Exception.h>
#include <OrvaneIO/DataInputFile.h>
#include <OrvaneIO/DataOutputFile.h>

#include <boost/crc.hpp>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Orvane::Tool {
namespace {

constexpr std::uint64_t kPiece = 64 * 1024;

constexpr std::uint8_t kHeader = 'H';
constexpr std::uint8_t kData = 'D';
constexpr std::uint8_t kEnd = 'E';
constexpr std::uint8_t kConfirmed = 'K';
constexpr std::uint8_t kRefused = 'X';

std::vector<std::uint8_t> Message(std::uint8_t kind, const std::string& text) {
    std::vector<std::uint8_t> message(1 + text.size());
    message[0] = kind;
    std::copy(text.begin(), text.end(), message.begin() + 1);
    return message;
}

std::string TextOf(const std::vector<std::uint8_t>& message) {
    return std::string(message.begin() + 1, message.end());
}

bool ParseUnsigned(const std::string& text, int base, std::uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    return *end == '\0' && errno == 0;
}

// The receiver's one answer: confirmed, refused with a reason, or none.
void ReadAnswer(MessageChannel& channel, TransferReport& report) {
    std::vector<std::uint8_t> answer;
    if (!channel.Next(answer) || answer.empty()) {
        report.problem = "the receiver ended without confirming the file";
    } else if (answer[0] == kConfirmed) {
        const std::string expected = std::to_string(report.bytes) + " " + CrcText(report.crc);
        report.intact = TextOf(answer) == expected;
        if (!report.intact)
            report.problem = "the receiver confirmed \"" + TextOf(answer) + "\", not \"" + expected + "\"";
    } else if (answer[0] == kRefused) {
        report.problem = "the receiver refused the file: " + TextOf(answer);
    } else {
        report.problem = "the receiver answered with something other than a confirmation";
    }
}

} // namespace

boost::intrusive_ptr<Core::IDataInput> OpenFileToSend(const std::string& path) {
    std::error_code ignored;
    // The C runtime opens a folder for reading too, and then reads nothing.
    if (std::filesystem::is_directory(path, ignored))
        throw Failure("cannot send " + path + ": it is a folder");
    try {
        return Core::DataInputFile::Create(path);
    } catch (const Core::IOException& error) {
        throw Failure("cannot read " + path + ": " + error.what());
    }
}

IncomingFile::IncomingFile(const std::string& destination) : destination(destination) {
    const std::filesystem::path target(destination);
    part = (target.parent_path() / ("." + target.filename().string() + ".orvane-" + std::to_string(ProcessId()) + ".part"))
               .string();
    // Tried now, so that a wrong path fails before anyone waits for a peer;
    // then removed until data comes, so that a receiver stopped while it
    // waits leaves nothing behind.
    Open();
    output.reset();
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    RemoveOnInterrupt("");
}

IncomingFile::~IncomingFile() {
    RemoveOnInterrupt("");
    output.reset();
    if (!kept) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
    }
}

void IncomingFile::Open() {
    try {
        output = Core::DataOutputFile::Create(part);
        RemoveOnInterrupt(part);
    } catch (const Core::IOException& error) {
        throw Failure("cannot write beside " + destination + ": " + error.what());
    }
}

bool IncomingFile::Write(const std::uint8_t* data, std::uint64_t size) {
    try {
        if (!output)
            Open();
        return output->Write(data, size) == size;
    } catch (const std::exception&) {
        return false;  // the sender is told; the part is removed
    }
}

bool IncomingFile::Keep(std::string& problem) {
    try {
        if (!output)
            Open();  // an empty file
    } catch (const Failure& failure) {
        problem = failure.what();
        return false;
    }
    output.reset();
    RemoveOnInterrupt("");
    std::error_code error;
    std::filesystem::rename(part, destination, error);
    if (error) {
        problem = "cannot put the file in place at " + destination + ": " + error.message();
        return false;
    }
    kept = true;
    return true;
}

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
    auto send = [&](const std::vector<std::uint8_t>& message, std::uint64_t length, const char* when) {
        if (channel.Send(message.data(), length))
            return true;
        sendProblem = std::string("the receiver closed the pipe ") + when;
        return false;
    };
    try {
        std::vector<std::uint8_t> piece(1 + kPiece);
        piece[0] = kData;
        const auto header = Message(kHeader, std::to_string(size));
        bool going = send(header, header.size(), "before the transfer started");
        while (going) {
            const std::uint64_t count = file.Read(piece.data() + 1, kPiece);
            if (count == 0)
                break;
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
        sendProblem = "sending failed: " + FirstLine(error);
    }
    if (!sendProblem.empty()) {
        // So that a receiver still reading stops, and answers.
        try {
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
    if (!sendProblem.empty() && report.problem.rfind("the receiver refused", 0) != 0) {
        report.intact = false;
        report.problem = sendProblem;
    }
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

    auto refuse = [&](const std::string& problem) {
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
            progress.Finish();
            report.problem = "the sender stopped after " + std::to_string(progress.Bytes()) + " of " +
                             std::to_string(announced) + " bytes";
            return report;
        }
        if (message[0] == kData) {
            const std::uint64_t count = message.size() - 1;
            if (progress.Bytes() + count > announced) {
                refuse("more data than the " + std::to_string(announced) + " bytes announced");
                return report;
            }
            if (!file.Write(message.data() + 1, count)) {
                refuse("cannot write " + file.Destination());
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
    progress.Finish();
    report.bytes = progress.Bytes();
    report.crc = crc.checksum();
    report.seconds = progress.Seconds();

    std::uint64_t sentCrc = 0;
    if (report.bytes != announced) {
        refuse(std::to_string(report.bytes) + " bytes arrived, " + std::to_string(announced) + " were announced");
        return report;
    }
    if (!ParseUnsigned(TextOf(message), 16, sentCrc) || sentCrc != report.crc) {
        refuse("the CRC-32 of the bytes that arrived is " + CrcText(report.crc) + ", the sender's is " + TextOf(message));
        return report;
    }
    std::string problem;
    if (!file.Keep(problem)) {
        refuse(problem);
        return report;
    }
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
