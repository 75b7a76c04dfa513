/*
 * Parses the quenloft-share command line and runs its list, dump and watch commands.
 * runShareCommand checks the arguments and hands over to one command function, whose result
 * becomes the exit status. list prints one table from a single query, while dump and watch each
 * open their own Receiver and poll it until a frame, an error, a time limit or an interruption
 * ends the loop. Received pixels are turned into floats by texelToFloats, both for the statistics
 * that watch prints and for the rows that writePfm stores.
 */
#include "sharecommands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <thread>

using namespace quenloft::sharing;

namespace {

using Clock = std::chrono::steady_clock;

// The pointer may be null, which means the command cannot be interrupted.
bool isInterrupted(const ShareCommandContext& context) {
	return context.interrupted && context.interrupted->load();
}

// Keeps the number beside the name, so a format missing from the table is still identifiable: 9999
// without an entry gives "unknown (9999)".
std::string formatName(uint32_t dxgi) {
	const PixelFormat* format = findPixelFormat(dxgi);
	return std::string(format ? format->name : "unknown") + " (" + std::to_string(dxgi) + ")";
}

// Formats in a stream of its own, so the fixed notation and precision don't stick to the caller's
// stream. fixed(2.5, 3) gives "2.500".
std::string fixed(double value, int digits) {
	std::ostringstream text;
	text << std::fixed << std::setprecision(digits) << value;
	return text.str();
}

// Per channel: least, greatest and mean of the finite values; texels with a non-finite value.
struct FrameSummary {
	// Left without initial values here; summarize sets them to the infinities before use.
	float least[4], greatest[4];
	double sum[4] = {0, 0, 0, 0};
	size_t finite[4] = {0, 0, 0, 0};
	size_t nonFinite = 0;
	size_t nonZeroRGB = 0;  // texels whose red, green or blue is not 0 (for positions: samples)
};

FrameSummary summarize(const Frame& frame) {
	FrameSummary s;
	// Starting from the opposite infinities lets the first finite value replace both bounds. A
	// channel without finite values keeps them, so readers must check finite[c] first.
	std::fill(std::begin(s.least), std::end(s.least), std::numeric_limits<float>::infinity());
	std::fill(std::begin(s.greatest), std::end(s.greatest), -std::numeric_limits<float>::infinity());
	const PixelFormat* format = findPixelFormat(frame.format);
	// An unknown format leaves all counts at 0, which summaryText shows as "-" for the four
	// channels.
	if (!format) return s;
	size_t texels = size_t(frame.width) * frame.height;
	for (size_t i = 0; i < texels; ++i) {
		float rgba[4];
		texelToFloats(*format, frame.pixels.data(), i, rgba);
		bool allFinite = true;
		for (int c = 0; c < 4; ++c) {
			if (!std::isfinite(rgba[c])) {
				allFinite = false;
				// Skips only this channel: the texel's other channels still enter their own bounds
				// and means.
				continue;
			}
			s.least[c] = std::min(s.least[c], rgba[c]);
			s.greatest[c] = std::max(s.greatest[c], rgba[c]);
			s.sum[c] += rgba[c];
			++s.finite[c];
		}
		if (!allFinite) ++s.nonFinite;
		// Alpha is ignored, so opaque black (0, 0, 0, 1) is not counted. NaN compares unequal to
		// 0, so a texel with a NaN in red, green or blue counts here as well as in nonFinite.
		if (rgba[0] != 0 || rgba[1] != 0 || rgba[2] != 0) ++s.nonZeroRGB;
	}
	return s;
}

std::string summaryText(const Frame& frame) {
	FrameSummary s = summarize(frame);
	std::ostringstream text;
	const char* channels = "rgba";
	for (int c = 0; c < 4; ++c) {
		if (c) text << " | ";
		text << channels[c] << " ";
		// Guards the division below. The mean is taken over finite values only: 1, NaN and 3 give
		// 4 / 2 = 2.000.
		if (s.finite[c] == 0) text << "-";
		else
			text << fixed(s.least[c], 3) << ".." << fixed(s.greatest[c], 3) << " mean "
				 << fixed(s.sum[c] / double(s.finite[c]), 3);
	}
	text << "; " << s.nonZeroRGB << " texels with rgb not 0";
	if (s.nonFinite) text << ", " << s.nonFinite << " not finite";
	return text.str();
}

// Accepts the text only if strtod consumes all of it, so "5s" fails at the "s". The range test
// refuses 0 and negatives, which watchSenderCommand would take as no limit.
bool parseSeconds(const std::string& text, double& seconds) {
	char* end = nullptr;
	seconds = std::strtod(text.c_str(), &end);
	return !text.empty() && end && *end == '\0' && std::isfinite(seconds) && seconds > 0 && seconds <= 1e6;
}

// The name as given, or a message and false when it cannot name a sender.
bool checkName(const std::string& name, const ShareCommandContext& context) {
	std::string problem = senderNameProblem(name);
	if (problem.empty()) return true;
	*context.err << "quenloft-share: sender name \"" << printable(name) << "\" " << problem << "\n";
	return false;
}

} // namespace

std::string shareUsage() {
	return "usage: quenloft-share list\n"
		   "       quenloft-share dump NAME FILE.pfm\n"
		   "       quenloft-share watch NAME [--seconds N]\n"
		   "Senders of this user in namespace QUENLOFT_SHARE_NAMESPACE (default \"default\").\n"
		   "dump writes red, green and blue of the newest frame as 32-bit floats (alpha dropped).";
}

int runShareCommand(const std::vector<std::string>& arguments, const ShareCommandContext& context) {
	// Prints the message with the usage text and yields 2, so a caller can return its result
	// directly.
	auto usageError = [&](const std::string& message) {
		*context.err << "quenloft-share: " << message << "\n" << shareUsage() << "\n";
		return 2;
	};
	if (arguments.empty()) return usageError("no command");
	const std::string& command = arguments[0];
	if (command == "--help" || command == "-h" || command == "help") {
		*context.out << shareUsage() << "\n";
		return 0;
	}
	if (command == "list") {
		if (arguments.size() != 1) return usageError("list takes no arguments");
		return listSendersCommand(context);
	}
	if (command == "dump") {
		// The count includes the command word itself: dump, NAME and FILE make 3.
		if (arguments.size() != 3) return usageError("dump takes a sender name and a file name");
		if (!checkName(arguments[1], context)) return 2;
		return dumpSenderCommand(arguments[1], arguments[2], 3.0, context);
	}
	if (command == "watch") {
		// Stays 0, meaning no time limit, when --seconds is absent.
		double seconds = 0;
		if (arguments.size() == 4 && arguments[2] == "--seconds") {
			if (!parseSeconds(arguments[3], seconds))
				return usageError("--seconds takes a positive number, not \"" + printable(arguments[3]) + "\"");
		} else if (arguments.size() != 2) {
			return usageError("watch takes a sender name and optionally --seconds N");
		}
		if (!checkName(arguments[1], context)) return 2;
		return watchSenderCommand(arguments[1], seconds, context);
	}
	return usageError("unknown command \"" + printable(command) + "\"");
}

int listSendersCommand(const ShareCommandContext& context) {
	SenderList list = listSenders(context.ns);
	if (!list.error.empty()) {
		*context.err << "quenloft-share: " << list.error << "\n";
		return 1;
	}
	if (list.senders.empty()) {
		*context.out << "no senders in namespace \"" << context.ns << "\"\n";
		return 0;
	}
	// Starts at the length of the heading "NAME" and grows to the longest sender name.
	size_t nameWidth = 4;
	for (const SenderInfo& sender : list.senders) nameWidth = std::max(nameWidth, sender.name.size());
	std::ostream& out = *context.out;
	out << std::left << std::setw(int(nameWidth)) << "NAME" << "  " << std::setw(11) << "SIZE" << "  "
		<< std::setw(13) << "FORMAT" << "  " << std::right << std::setw(6) << "FPS" << "  " << std::setw(8) << "FRAMES"
		<< "  " << "PID" << "\n";
	for (const SenderInfo& sender : list.senders) {
		// "1920 x 1080" fills the 11 columns exactly; a longer size is not cut but pushes the rest
		// of its row to the right.
		std::string size = std::to_string(sender.width) + " x " + std::to_string(sender.height);
		out << std::left << std::setw(int(nameWidth)) << sender.name << "  " << std::setw(11) << size << "  "
			<< std::setw(13) << formatName(sender.format) << "  " << std::right << std::setw(6)
			<< fixed(sender.framesPerSecond, 1) << "  " << std::setw(8) << sender.frameCount << "  " << sender.ownerPid
			<< "\n";
	}
	return 0;
}

int dumpSenderCommand(const std::string& name, const std::string& path, double waitSeconds,
	const ShareCommandContext& context) {
	Receiver receiver(name, context.ns);
	Frame frame;
	Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds));
	Receiver::Status status = Receiver::Status::NotFound;
	// The newest frame; a sender that was just created gets a moment to publish its first.
	while (!isInterrupted(context)) {
		status = receiver.receive(frame);
		// Only NoNewFrame is worth waiting on; a missing sender or a failure ends the loop at
		// once. The deadline is tested after receive, so a wait of 0 still makes one attempt.
		if (status != Receiver::Status::NoNewFrame || Clock::now() >= deadline) break;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	if (status == Receiver::Status::Failed) {
		*context.err << "quenloft-share: " << receiver.error() << "\n";
		return 1;
	}
	if (status != Receiver::Status::NewFrame) {
		if (receiver.isConnected())
			*context.err << "quenloft-share: sender \"" << name << "\" has published no frame yet\n";
		else
			*context.err << "quenloft-share: no sender \"" << name << "\" in namespace \"" << context.ns << "\"\n";
		return 1;
	}
	std::string error;
	if (!writePfm(path, frame, error)) {
		*context.err << "quenloft-share: " << error << "\n";
		return 1;
	}
	*context.out << "wrote " << path << ": frame " << frame.frameNumber << " of " << name << ", " << frame.width << " x "
				 << frame.height << ", red, green and blue of " << formatName(frame.format)
				 << " as 32-bit floats (alpha dropped: PFM holds three channels), rows bottom to top as PFM stores them"
				 << (frame.inverted ? " (the sender flipped the image)" : "") << "\n";
	return 0;
}

int watchSenderCommand(const std::string& name, double seconds, const ShareCommandContext& context) {
	Receiver receiver(name, context.ns);
	// Lives across iterations, so a second without new frames reports 0.0 fps with the details of
	// the last one received.
	Frame frame;
	bool haveFrame = false;
	Clock::time_point start = Clock::now();
	Clock::time_point nextReport = start + std::chrono::seconds(1);
	uint64_t framesInSecond = 0, framesTotal = 0, missed = 0, lastNumber = 0;
	Clock::time_point windowStart = start;
	std::ostream& out = *context.out;
	while (!isInterrupted(context)) {
		Receiver::Status status = receiver.receive(frame);
		if (status == Receiver::Status::Failed) {
			*context.err << "quenloft-share: " << receiver.error() << "\n";
			return 1;
		}
		if (status == Receiver::Status::NewFrame) {
			// A smaller number means the sender was created anew.
			if (lastNumber != 0 && frame.frameNumber > lastNumber + 1) missed += frame.frameNumber - lastNumber - 1;
			// Updated even when the number drops, so counting follows the new numbering: after
			// 500, frame 1 adds nothing to missed, and frame 4 after that adds 4 - 1 - 1 = 2.
			lastNumber = frame.frameNumber;
			haveFrame = true;
			++framesInSecond;
			++framesTotal;
		}
		Clock::time_point now = Clock::now();
		if (now >= nextReport) {
			// Divides by the time really elapsed, since a report can come late: 60 frames in 1.2 s
			// are 50.0 fps, not 60.
			double window = std::chrono::duration<double>(now - windowStart).count();
			if (!receiver.isConnected()) {
				out << name << ": not there (waiting)\n";
				// Forgets the old frame, so a sender that comes back without having published is
				// reported as "no frame yet" instead of with stale figures.
				haveFrame = false;
			} else if (!haveFrame) {
				out << name << ": no frame yet\n";
			} else {
				out << name << " " << frame.width << " x " << frame.height << " " << formatName(frame.format) << ": "
					<< fixed(double(framesInSecond) / window, 1) << " fps, frame " << frame.frameNumber << ", missed "
					<< missed << ", torn reads " << receiver.tornReadCount() << "; " << summaryText(frame) << "\n";
			}
			out.flush();
			framesInSecond = 0;
			windowStart = now;
			// Advancing from the planned time keeps reports on a one-second grid despite small
			// delays. After a long stall the next line restarts the grid: if a report due at 1 s
			// runs at 3.5 s, the next is due at 4.5 s, not in a burst of overdue ones.
			nextReport += std::chrono::seconds(1);
			if (nextReport < now) nextReport = now + std::chrono::seconds(1);
		}
		// Tested after the report, so with a limit of 1 the report due at that second is printed
		// before the loop ends.
		if (seconds > 0 && std::chrono::duration<double>(now - start).count() >= seconds) break;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	// Reached by interruption or time limit alike; a receiver failure returns earlier, without
	// this closing line.
	double total = std::chrono::duration<double>(Clock::now() - start).count();
	out << "watched " << name << " for " << fixed(total, 1) << " s: " << framesTotal << " frames, "
		<< fixed(total > 0 ? double(framesTotal) / total : 0.0, 1) << " fps, missed " << missed << ", torn reads "
		<< receiver.tornReadCount() << "\n";
	return 0;
}

bool writePfm(const std::string& path, const Frame& frame, std::string& error) {
	const PixelFormat* format = findPixelFormat(frame.format);
	// texelToFloats indexes the pixel buffer by width and height, so the buffer must match them
	// exactly before any row is read. The size_t cast keeps the product from wrapping in 32 bits,
	// as 65536 x 65536 would to 0.
	if (!format || frame.pixels.size() != size_t(frame.width) * frame.height * format->bytesPerPixel) {
		error = "the frame's format or size is inconsistent";
		return false;
	}
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	if (!file) {
		error = "cannot write " + path + ": " + std::strerror(errno);
		return false;
	}
	// A negative scale marks little-endian floats; this program writes host order.
	static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PFM with scale -1 is little-endian");
	file << "PF\n" << frame.width << " " << frame.height << "\n-1.0\n";
	std::vector<float> row(size_t(frame.width) * 3);
	// The test precedes the decrement, so the unsigned y ends cleanly: height 3 visits rows 2, 1,
	// 0, and height 0 visits none.
	for (uint32_t y = frame.height; y-- > 0;) {
		for (uint32_t x = 0; x < frame.width; ++x) {
			float rgba[4];
			texelToFloats(*format, frame.pixels.data(), size_t(y) * frame.width + x, rgba);
			std::copy(rgba, rgba + 3, row.begin() + x * 3);
		}
		file.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * sizeof(float)));
	}
	// Closing flushes buffered data, so the check that follows also catches a write that fails
	// only at this point, such as on a full disk.
	file.close();
	if (!file) {
		error = "cannot write " + path + ": " + std::strerror(errno);
		return false;
	}
	return true;
}
