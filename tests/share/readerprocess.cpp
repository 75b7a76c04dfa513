// share_test_reader NAME OUTFILE WAIT_SECONDS [MIN_SEND_INDEX]: a receiver in a process of its
// own, built on the receiving header alone. Waits for a frame of the sender taken at send
// MIN_SEND_INDEX or later, writes its pixels to OUTFILE as they are, and prints
//   frame F send S size W H format D inverted I
// Exit status 0, or 1 when no such frame came in time.

#include <quenloft/texturesharing.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
	if (argc != 4 && argc != 5) {
		std::fprintf(stderr, "usage: share_test_reader NAME OUTFILE WAIT_SECONDS [MIN_SEND_INDEX]\n");
		return 2;
	}
	quenloft::sharing::Receiver receiver(argv[1]);
	double wait = std::strtod(argv[3], nullptr);
	uint64_t minSend = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 0;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
	quenloft::sharing::Frame frame;
	while (std::chrono::steady_clock::now() < deadline) {
		auto status = receiver.receive(frame);
		if (status == quenloft::sharing::Receiver::Status::Failed) {
			std::fprintf(stderr, "share_test_reader: %s\n", receiver.error().c_str());
			return 1;
		}
		if (status == quenloft::sharing::Receiver::Status::NewFrame && frame.sendIndex >= minSend) {
			FILE* out = std::fopen(argv[2], "wb");
			if (!out || std::fwrite(frame.pixels.data(), 1, frame.pixels.size(), out) != frame.pixels.size()) return 1;
			std::fclose(out);
			std::printf("frame %llu send %llu size %u %u format %u inverted %d\n", (unsigned long long)frame.frameNumber,
				(unsigned long long)frame.sendIndex, frame.width, frame.height, frame.format, int(frame.inverted));
			return 0;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	std::fprintf(stderr, "share_test_reader: no frame of %s\n", argv[1]);
	return 1;
}
