// Replays the settings-loader fuzz corpus, and seeded mutations of every corpus file,
// through the fuzz entry point: none may crash or trip its checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Runs the fuzz entry point, bound by its C name, as an ordinary GoogleTest case. Each corpus file
// goes in unchanged, then as 300 variants that start again from its original bytes. One generator
// serves them all, so a variant depends on the file order and on every draw before it. A failed
// check in the entry point traps and ends the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus() {
	std::vector<std::string> files;
	for (auto& entry : std::filesystem::directory_iterator(QUENLOFT_SETTINGS_CORPUS)) {
		std::ifstream in(entry.path(), std::ios::binary);
		files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	return files;
}

std::string mutate(std::string text, std::mt19937& rng) {
	static const std::vector<std::string> fragments = {"<", ">", "</", "/>", "&", "&amp;", "\r\n", "\t", "\0",
		"<KVS0001>", "</KVS0001>", "<ofxOpticalFlow>", "1, 2, 3", "1e400", "-0", "nan", "\xff", "<!--", "]]>",
		"<![CDATA[", "<?xml version=\"1.0\"?>", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>"};
	int edits = 1 + static_cast<int>(rng() % 8);
	for (int i = 0; i < edits; ++i) {
		// One past the end is allowed: insert then appends, erase removes nothing and the
		// overwrite is skipped.
		size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
		switch (rng() % 4) {
		case 0: text.insert(at, fragments[rng() % fragments.size()]); break;
		case 1: if (!text.empty()) text.erase(at, 1 + rng() % 16); break;
		case 2: if (at < text.size()) text[at] = static_cast<char>(rng()); break;
		case 3: text = text.substr(0, at); break;
		}
	}
	return text;
}

} // namespace

TEST(SettingsFuzzCorpus, EveryFileAndItsMutationsLoadWithoutCrashing) {
	auto files = corpus();
	ASSERT_GE(files.size(), 5u);
	std::mt19937 rng(20261215);
	size_t inputs = 0;
	for (auto& file : files) {
		LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(file.data()), file.size());
		++inputs;
		for (int i = 0; i < 300; ++i) {
			std::string input = mutate(file, rng);
			LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
			++inputs;
		}
	}
	// Each file counts 301 inputs, so 5 files give 1505 against a bound of 1500.
	EXPECT_GT(inputs, files.size() * 300);
}
