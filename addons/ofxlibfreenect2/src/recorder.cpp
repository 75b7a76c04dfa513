/*
 * Turns the command line into a RecordOptions and runs the recording it describes.
 * parseRecordArguments only checks and fills the options; recordFrames opens the sensor, then
 * loops taking frame sets from the listener and offering each to a BackgroundWriter, whose queue
 * separates the sensor's pace from the disk's. Each set that arrives ends up counted as kept or
 * dropped, and gaps in the device's sequence numbers add to the dropped count. The writer object
 * is left to the background thread while the loop runs; the calling thread uses it again only once
 * that thread has been closed.
 */
#include "recorder.h"

#include "backgroundwriter.h"
#include "framesetlistener.h"
#include "packetpipelinechoice.h"
#include "recording/recordingwriter.h"

#include <libfreenect2/libfreenect2.hpp>
#include <libfreenect2/logger.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <sstream>

namespace {

constexpr int barWidth = 40;
// Frame::timestamp counts 0.125 ms of the device's clock.
constexpr double secondsPerTimestampTick = 0.125e-3;
// How often a wait for a frame set looks at Ctrl-C.
constexpr std::chrono::milliseconds interruptCheck(50);

// "[#####...............]  12/100 frame sets". On a terminal one line is redrawn; otherwise a
// line is written at every tenth of the way.
class ProgressBar {
public:
	ProgressBar(std::ostream& out, uint64_t total, bool terminal) : out(out), total(total), terminal(terminal) {}

	// Off a terminal a line appears only when done / total enters a new tenth: of 100 sets, 10
	// prints and 11 to 19 do not, even if the dropped count changes. Start and end get past that
	// filter.
	void show(uint64_t done, uint64_t dropped) {
		uint64_t tenth = total ? done * 10 / total : 10;
		if (done == lastDone && dropped == lastDropped) return;
		if (!terminal && done != 0 && done != total && tenth == lastTenth) return;
		lastTenth = tenth;
		lastDone = done;
		lastDropped = dropped;
		// Rounds down: 12 of 100 gives 12 * 40 / 100 = 4 marks. done must not exceed total, or the
		// count of dots would go negative and wrap to a huge string length.
		int filled = total ? int(done * barWidth / total) : barWidth;
		out << (terminal ? "\r" : "") << "[" << std::string(size_t(filled), '#') << std::string(size_t(barWidth - filled), '.')
			<< "] " << done << "/" << total << " frame sets, " << dropped << " dropped" << (terminal ? "" : "\n")
			<< std::flush;
	}
	// Redrawing leaves the cursor on the bar's own line, so this moves later messages off it.
	void finish() {
		if (terminal) out << "\n" << std::flush;
	}

private:
	std::ostream& out;
	uint64_t total;
	bool terminal;
	// All ones is a count that no real progress reaches, so the first show(0, 0) differs from it
	// and is drawn.
	uint64_t lastTenth = ~uint64_t(0);
	uint64_t lastDone = ~uint64_t(0);
	uint64_t lastDropped = ~uint64_t(0);
};

// Sets of the sensor's 30 a second that the queue holds for buffer seconds.
size_t queuePlaces(double bufferSeconds) {
	// 2 s gives 60 places; the shortest accepted buffer, 0.03 s, gives 0.9, rounded to 1. The
	// lower bound of 1 covers options filled in without the parser.
	return std::max<size_t>(1, size_t(std::lround(bufferSeconds * 30.0)));
}

} // namespace

// The rates are 512 x 424 x 4 bytes x 2 images x 30 = 52 MB, plus 1920 x 1080 x 4 x 30 = 249 MB
// for colour. The default of 2 repeats RecordOptions::bufferSeconds and has to change with it.
std::string recordUsage() {
	return "usage: quenloft-record [--serial SERIAL] --frames N [--color] [--buffer SECONDS] OUTPUT\n"
		   "  Records N frame sets (infrared and depth, with --color also colour) of the sensor SERIAL\n"
		   "  (default: the first one found) into the Quenloft recording OUTPUT (.qrec).\n"
		   "  Sets wait for the disk in a queue of SECONDS of the sensor's frames (default 2; each second\n"
		   "  takes 52 MB, 301 MB with colour). Sets that cannot be kept are counted, and make the\n"
		   "  exit status 1.";
}

// Success is read from error being empty at the end, so the caller has to pass in an empty string.
// options goes back to its defaults first, including the fields no argument sets.
bool parseRecordArguments(const std::vector<std::string>& arguments, RecordOptions& options, std::string& error) {
	options = RecordOptions();
	bool haveFrames = false;
	for (size_t i = 0; i < arguments.size(); ++i) {
		const std::string& a = arguments[i];
		// Takes the next argument whatever it looks like and moves i past it, so "--serial
		// --color" makes "--color" the serial number.
		auto value = [&](std::string& out) {
			if (i + 1 >= arguments.size()) {
				error = a + " needs a value";
				return false;
			}
			out = arguments[++i];
			return true;
		};
		if (a == "--serial") {
			if (!value(options.serial)) return false;
			if (options.serial.empty()) {
				error = "--serial needs a serial number";
				return false;
			}
		} else if (a == "--frames") {
			std::string count;
			if (!value(count)) return false;
			char* end = nullptr;
			unsigned long long n = std::strtoull(count.c_str(), &end, 10);
			// strtoull accepts a minus sign and wraps the number, hence the look at the first
			// character. A number too large for it comes back as the maximum and fails the upper
			// limit, which matches the 32-bit count of framesWritten(). "12x" stops at the x and
			// is refused.
			if (count.empty() || count[0] == '-' || *end != '\0' || n == 0 || n > UINT32_MAX) {
				error = "--frames needs a positive count, not \"" + count + "\"";
				return false;
			}
			options.frames = n;
			haveFrames = true;
		} else if (a == "--color") {
			options.color = true;
		} else if (a == "--buffer") {
			std::string seconds;
			if (!value(seconds)) return false;
			char* end = nullptr;
			double s = std::strtod(seconds.c_str(), &end);
			// Written as a negated range so that "nan", which strtod accepts, is refused too:
			// every comparison with it is false.
			if (seconds.empty() || *end != '\0' || !(s >= minBufferSeconds && s <= maxBufferSeconds)) {
				error = "--buffer needs seconds from 0.03 to 60, not \"" + seconds + "\"";
				return false;
			}
			options.bufferSeconds = s;
		} else if (!a.empty() && a[0] == '-') {
			error = "unknown option " + a;
			return false;
		} else if (options.output.empty()) {
			options.output = a;
		} else {
			error = "more than one output file (" + options.output + ", " + a + ")";
			return false;
		}
	}
	if (!haveFrames) error = "--frames N is required";
	else if (options.output.empty()) error = "the output file is missing";
	return error.empty();
}

int recordFrames(const RecordOptions& options, std::ostream& progress, const std::atomic<bool>& interrupted,
	bool progressIsTerminal) {
	// Declared before the library context, so that it outlives every device the context closes.
	kinect2::FrameSetListener listener(libfreenect2::Frame::Color | libfreenect2::Frame::Ir | libfreenect2::Frame::Depth);
	libfreenect2::Freenect2 freenect2;
	int sensors = freenect2.enumerateDevices();
	if (sensors <= 0) {
		progress << "quenloft-record: no sensor found\n";
		return 1;
	}
	std::string serial = options.serial.empty() ? freenect2.getDeviceSerialNumber(0) : options.serial;
	// Never the library's default pipeline: that is OpenGL when it has it, which needs a display.
	kinect2::PacketPipelineChoice pipeline = kinect2::choosePacketPipeline(options.pipelineType);
	libfreenect2::Freenect2Device* device = freenect2.openDevice(serial, kinect2::createPacketPipeline(pipeline.kind));
	if (!device) {
		progress << "quenloft-record: cannot open the sensor " << serial << "\n";
		return 1;
	}
	// The station's depth range, so that a replay shows what the station would have seen.
	libfreenect2::Freenect2Device::Config config;
	config.MinDepth = 0.5f;
	config.MaxDepth = 20.0f;
	device->setConfiguration(config);
	progress << "quenloft-record: " << serial << " decodes with the " << kinect2::packetPipelineName(pipeline.kind)
			 << " packet pipeline: " << pipeline.reason << "\n";
	device->setColorFrameListener(&listener);
	device->setIrAndDepthFrameListener(&listener);

	recording::RecordingHeader header;
	header.serial = device->getSerialNumber();
	header.firmware = device->getFirmwareVersion();
	header.hasColor = options.color;
	libfreenect2::Freenect2Device::IrCameraParams ir = device->getIrCameraParams();
	libfreenect2::Freenect2Device::ColorCameraParams color = device->getColorCameraParams();
	static_assert(sizeof(ir) == sizeof(header.irParams) && sizeof(color) == sizeof(header.colorParams),
		"camera parameters are stored field by field");
	std::memcpy(header.irParams.data(), &ir, sizeof(ir));
	std::memcpy(header.colorParams.data(), &color, sizeof(color));

	recording::RecordingWriter writer;
	if (!writer.open(options.output, header)) {
		progress << "quenloft-record: " << writer.error() << "\n";
		return 1;
	}
	if (!device->start()) {
		progress << "quenloft-record: the streams of " << serial << " did not start\n";
		device->close();
		writer.finish();
		return 1;
	}

	ProgressBar bar(progress, options.frames, progressIsTerminal);
	bar.show(0, 0);
	libfreenect2::FrameMap frames;
	uint64_t kept = 0, dropped = 0;
	uint32_t lastStamp = 0, lastSequence = 0;
	double seconds = 0;
	std::string stopped;
	{
		BackgroundWriter background(writer, queuePlaces(options.bufferSeconds), options.color, options.writeGate);
		// Only kept sets count towards the goal: with 100 asked for and 5 dropped, the loop runs
		// until the sensor has sent 105.
		while (kept < options.frames) {
			// Waits in short steps, so that Ctrl-C is seen at once even while the sensor is silent.
			const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.frameTimeoutMillis);
			bool haveSet = false;
			while (!interrupted && !haveSet && !background.failed() && std::chrono::steady_clock::now() < giveUp) {
				auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
				// With 3000 ms left it waits 50, with 20 left it waits 20. The lower bound covers
				// a remainder that rounds down to 0 or has just run out.
				haveSet = listener.waitForSet(frames, std::clamp(left, std::chrono::milliseconds(1), interruptCheck));
			}
			// Tested before the interrupt, so a disk error is the reason reported when both
			// happen.
			if (background.failed()) {
				stopped = background.error();
				break;
			}
			if (interrupted) {
				stopped = "interrupted";
				break;
			}
			if (!haveSet) {
				// A stream prints 3000 ms as "3", where std::to_string would give "3.000000".
				std::ostringstream waited;
				waited << options.frameTimeoutMillis / 1000.0;
				stopped = "no frame set from " + serial + " for " + waited.str() + " s";
				break;
			}
			const libfreenect2::Frame* depth = frames[libfreenect2::Frame::Depth];
			const libfreenect2::Frame* irFrame = frames[libfreenect2::Frame::Ir];
			const libfreenect2::Frame* colorFrame = frames[libfreenect2::Frame::Color];
			if (depth->width != header.irWidth || depth->height != header.irHeight || irFrame->width != header.irWidth ||
				irFrame->height != header.irHeight ||
				(options.color && (colorFrame->width != header.colorWidth || colorFrame->height != header.colorHeight))) {
				listener.release(frames);
				stopped = "the sensor delivered frames of an unexpected size";
				break;
			}
			// Device time and sequence; the unsigned differences survive the counters wrapping.
			// A gap in the sequence is sets the sensor sent that never reached this thread.
			if (kept + dropped > 0) {
				seconds += double(uint32_t(depth->timestamp - lastStamp)) * secondsPerTimestampTick;
				uint32_t step = uint32_t(depth->sequence - lastSequence);
				if (step > 1) dropped += step - 1;
			}
			// Moved on even when the queue then refuses this set; otherwise the next gap would
			// count it a second time.
			lastStamp = depth->timestamp;
			lastSequence = depth->sequence;
			// The set goes back to the listener right after this, so offer() must have secured
			// whatever it queues before it returns.
			if (background.offer(frames, seconds)) ++kept;
			else ++dropped;   // the queue is full: the disk does not keep up
			listener.release(frames);
			bar.show(kept, dropped);
		}
		// Reached from every exit of the loop, also when the set was already released there, so
		// release() has to accept that.
		listener.release(frames);   // a set taken just as Ctrl-C came
		device->stop();
		device->close();
		background.close();   // writes what is queued
		// A write can still fail while the queue drains; an earlier reason for stopping is kept.
		if (stopped.empty() && background.failed()) stopped = background.error();
	}
	bar.show(kept, dropped);
	bar.finish();

	// The writer's own count, since kept also includes sets that were queued but may have failed
	// to reach the file.
	uint32_t recorded = writer.framesWritten();
	if (writer.isOpen() && !writer.finish()) {
		progress << "quenloft-record: " << writer.error() << "\n";
		return 1;
	}
	const std::string droppedText = std::to_string(dropped) + " dropped";
	if (!stopped.empty()) {
		progress << "quenloft-record: " << stopped << "; " << recorded << " of " << options.frames << " frame sets in "
				 << options.output << ", " << droppedText << "\n";
		return 1;
	}
	progress << "quenloft-record: " << recorded << " frame sets of " << header.serial << " in " << options.output << ", "
			 << droppedText << (dropped ? " (the sensor sent sets faster than they could be kept)" : "") << "\n";
	return dropped ? 1 : 0;
}
