// share_test_writer NAME WIDTH HEIGHT: a sender in a process of its own, for tests. Publishes
// RGBA16F frames as fast as it can; texel i of the frame taken at send n holds the 64-bit word
// (n << 32) | i, so a reader can tell a frame that mixes two sends. Prints "ready" after the
// first frame; runs until it is killed (at most two minutes).

#include "spoutstandin/sharedframepublisher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
	if (argc != 4) {
		std::fprintf(stderr, "usage: share_test_writer NAME WIDTH HEIGHT\n");
		return 2;
	}
	uint32_t width = uint32_t(std::strtoul(argv[2], nullptr, 10));
	uint32_t height = uint32_t(std::strtoul(argv[3], nullptr, 10));
	spoutstandin::SharedFramePublisher publisher;
	std::string error;
	if (!publisher.create(quenloft::sharing::namespaceFromEnvironment().name, argv[1], width, height,
			quenloft::sharing::formatRGBA16F, error)) {
		std::fprintf(stderr, "share_test_writer: %s\n", error.c_str());
		return 1;
	}
	auto start = std::chrono::steady_clock::now();
	uint64_t texels = uint64_t(width) * height;
	for (uint64_t send = 1; std::chrono::steady_clock::now() - start < std::chrono::minutes(2); ++send) {
		uint8_t* pixels = publisher.beginFrame();
		for (uint64_t i = 0; i < texels; ++i) {
			uint64_t word = (send << 32) | i;
			std::memcpy(pixels + i * 8, &word, 8);
		}
		publisher.publish({send, quenloft::sharing::monotonicNs(), false});
		if (send == 1) {
			std::printf("ready\n");
			std::fflush(stdout);
		}
	}
	return 0;
}
