// Replays a fuzz target's committed corpus, and seeded mutations of every file in it, through
// the target's entry point, in every normal build: a crash, a sanitizer report or a failed
// check in the target fails the test. The same entry point is the libFuzzer target in a fuzzing
// build (QUENLOFT_FUZZ with clang).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpusFiles() {
	std::vector<std::string> files;
	for (auto& entry : std::filesystem::directory_iterator(QUENLOFT_FUZZ_CORPUS)) {
		std::ifstream in(entry.path(), std::ios::binary);
		files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	return files;
}

// Byte-level changes like a fuzzer's: flips, insertions, deletions, cuts and copied runs.
std::string mutate(std::string bytes, std::mt19937& rng) {
	int edits = 1 + int(rng() % 6);
	for (int i = 0; i < edits; ++i) {
		size_t at = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
		switch (rng() % 5) {
		case 0: if (at < bytes.size()) bytes[at] = char(bytes[at] ^ (1 << (rng() % 8))); break;
		case 1: bytes.insert(at, 1 + rng() % 8, char(rng())); break;
		case 2: if (!bytes.empty()) bytes.erase(at, 1 + rng() % 64); break;
		case 3: bytes.resize(at); break;
		case 4:
			if (at + 8 <= bytes.size()) {
				uint64_t extreme = (rng() % 2) ? ~uint64_t(0) : uint64_t(1) << (rng() % 64);
				bytes.replace(at, 8, reinterpret_cast<const char*>(&extreme), 8);
			}
			break;
		}
	}
	return bytes;
}

} // namespace

TEST(QUENLOFT_FUZZ_SUITE, EveryFileAndItsMutationsPassTheTarget) {
	std::vector<std::string> files = corpusFiles();
	ASSERT_GE(files.size(), 3u) << QUENLOFT_FUZZ_CORPUS;
	std::mt19937 rng(20261217);
	size_t inputs = 0;
	for (const std::string& file : files) {
		LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(file.data()), file.size());
		++inputs;
		for (int i = 0; i < QUENLOFT_FUZZ_MUTATIONS; ++i) {
			std::string input = mutate(file, rng);
			LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
			++inputs;
		}
	}
	EXPECT_EQ(inputs, files.size() * (1 + QUENLOFT_FUZZ_MUTATIONS));
}
