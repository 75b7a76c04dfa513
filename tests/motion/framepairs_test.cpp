// Every velocity the station shares comes from one pair of frames, the pair its stamps name, with
// the position of the same update: the real station runs headless on a synthetic sensor whose
// objects move, sharing its images and sending its payloads as it does for users, and this test
// reads the shared frames from outside and judges each against the scene's exact truth for the
// frames it names. Nothing waits for the GPU between the station's frames, as on a user's
// machine; reading from outside disturbs nothing.
//
// CTest runs it twice: with llvmpipe's own threads, as users' machines run it, and with
// LP_NUM_THREADS=0.

#include "sharefixture.h"

#include "glcontext.h"

#include "quenloft/texturesharing.h"
#include "virtualsensor/syntheticscene.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

using quenloft::sharing::Frame;
using quenloft::sharing::Receiver;

std::vector<glm::vec3> vectorsOf(const Frame& frame) {
	std::vector<glm::vec3> vectors(size_t(frame.width) * frame.height);
	const quenloft::sharing::PixelFormat& format = *quenloft::sharing::findPixelFormat(frame.format);
	for (size_t i = 0; i < vectors.size(); ++i) {
		float rgba[4];
		quenloft::sharing::texelToFloats(format, frame.pixels.data(), i, rgba);
		vectors[i] = {rgba[0], rgba[1], rgba[2]};
	}
	return vectors;
}

// The scene's truth for one step, frame - 1 to frame (sensor frame, metres).
struct StepTruth {
	std::vector<glm::vec3> velocity;
	std::vector<uint8_t> valid;
	std::vector<glm::vec3> objectVelocities;   // the distinct motions of the step (rounded to 0.1 mm)
};

class StepTruths {
public:
	explicit StepTruths(const virtualsensor::SceneConfig& config) : scene(config) {}
	const StepTruth& operator()(uint32_t frame) {
		auto found = steps.find(frame);
		if (found != steps.end()) return found->second;
		virtualsensor::SyntheticFrame rendered = scene.render(frame);
		StepTruth& t = steps[frame];
		t.velocity = rendered.truth.velocity;
		t.valid = rendered.truth.valid;
		for (size_t i = 0; i < t.velocity.size(); ++i) {
			if (!t.valid[i] || glm::length(t.velocity[i]) < 0.001f) continue;
			glm::vec3 rounded = glm::round(t.velocity[i] * 1e4f) / 1e4f;
			if (std::find(t.objectVelocities.begin(), t.objectVelocities.end(), rounded) == t.objectVelocities.end())
				t.objectVelocities.push_back(rounded);
		}
		std::sort(t.objectVelocities.begin(), t.objectVelocities.end(),
			[](glm::vec3 a, glm::vec3 b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
		return t;
	}

private:
	virtualsensor::SyntheticScene scene;
	std::map<uint32_t, StepTruth> steps;
};

struct Verdicts {
	size_t read = 0, unpaired = 0, judged = 0, movingJudged = 0, wrong = 0;
	std::string firstWrong;
};

// Judges a pair of shared frames of one update against the truth of the frames they name.
void judge(const Frame& position, const Frame& velocity, StepTruths& step, Verdicts& verdicts) {
	// A set a second: frame n is stamped with the device time n seconds (8000 ticks a second).
	auto frameAt = [](uint32_t timestamp) { return timestamp / 8000; };
	// The first 3-D pass has no older frame (every pixel rejected): nothing to judge.
	if (velocity.updateNumber <= 1) return;
	const uint32_t older = frameAt(velocity.olderSourceTimestamp), newer = frameAt(velocity.newerSourceTimestamp);
	ASSERT_LE(older, newer) << "update " << velocity.updateNumber;
	// Every object of this scene moves in a straight line at a constant speed, turning back now
	// and then: over a few frames its motion is that many of one frame's, unless it turned (its
	// step's motion then differs at the end of the pair). Longer pairs are not judged.
	const uint32_t gap = newer - older;
	if (gap > 6) return;
	const StepTruth& t = step(older + 1);
	if (gap > 1 && step(newer).objectVelocities != t.objectVelocities) return;
	std::vector<glm::vec3> measured = vectorsOf(velocity), positions = vectorsOf(position);
	std::vector<float> errors;
	for (size_t i = 0; i < measured.size(); ++i) {
		// Points of the moving objects (their truth at least 1 cm a frame) that the station kept.
		if (!t.valid[i] || glm::length(t.velocity[i]) < 0.01f || positions[i] == glm::vec3(0.f)) continue;
		errors.push_back(glm::length(measured[i] - float(gap) * t.velocity[i]) / glm::length(t.velocity[i]));
	}
	if (errors.size() < 500) return;
	std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
	const float medianError = errors[errors.size() / 2];
	++verdicts.judged;
	if (gap > 0) ++verdicts.movingJudged;
	// A pair of other frames errs by a whole frame's motion at least (a reversed one by twice the
	// pair's); the flow's own error on these objects is a small part of one.
	if (medianError > 0.4f && verdicts.wrong++ == 0)
		verdicts.firstWrong = "update " + std::to_string(velocity.updateNumber) + ", frames " + std::to_string(older) +
			" to " + std::to_string(newer) + ": median error " + std::to_string(medianError) + " of a frame's motion";
}

} // namespace

TEST(StationFramePairs, EverySharedFrameHoldsTheVelocityOfTheFramesItNames) {
	// The station from a folder of its own, whose data folder holds its settings: sharing on;
	// the sensor frame is the world frame, nothing clipped, no direction test, no median or still
	// test, so that the velocity is the 3-D pass's own difference of the two frames.
	const fs::path dir = testsupport::freshTestDirectory("framepairs");
	fs::create_directories(dir / "data");
	fs::copy_file(QUENLOFT_STATION, dir / "quenloft");
	std::ofstream(dir / "data" / "base-settings.xml") << "<UnknownName>\r\n\t<Spout>1</Spout>\r\n</UnknownName>\r\n";
	std::ofstream(dir / "data" / "VSP001-settings.xml")
		<< "<KVSP001>\n\t<Cam_Dot>1</Cam_Dot>\n\t<Use_Median>0</Use_Median>\n\t<Clip>0</Clip>\n\t<Still_Test>0</Still_Test>\n</KVSP001>\n";

	virtualsensor::SceneConfig scene;
	scene.preset = "crossing";
	scene.noise = 0;
	StepTruths step(scene);
	sharetest::ScopedShareNamespace space;
	// A set a second: faster than the station on a slow renderer, slower than it on a fast one:
	// its updates see new frames, repeated frames and frames that skip some, in an order no test
	// can choose. It sends to nowhere, reading its flow and depth back every frame as it would.
	setenv("QUENLOFT_SENSORS", "synthetic:VSP001,preset=crossing,noise=0,fps=1", 1);
	setenv("QUENLOFT_HEADLESS", "1", 1);
	setenv("QUENLOFT_SERVER", "127.0.0.1:9", 1);
	setenv("QUENLOFT_EXIT_AFTER_FRAMES", "100000", 1);
	sharetest::ChildProcess station({(dir / "quenloft").string()});
	unsetenv("QUENLOFT_SENSORS");
	unsetenv("QUENLOFT_HEADLESS");
	setenv("QUENLOFT_SERVER", "off", 1);
	unsetenv("QUENLOFT_EXIT_AFTER_FRAMES");
	ASSERT_TRUE(station.started());

	Receiver positionReader("VSP001-Position"), velocityReader("VSP001-Velocity");
	Frame position, velocity;
	Verdicts verdicts;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(12);
	while (verdicts.judged < 40 || verdicts.movingJudged < 10) {
		ASSERT_LT(std::chrono::steady_clock::now(), deadline)
			<< verdicts.judged << " frames judged, " << verdicts.movingJudged << " of them of new frames";
		// The newest of each. The station publishes both of an update together, one just after
		// the other, so a reader whose two reads straddled a publication finds the partner of the
		// newer one by reading the other again.
		bool newPosition = positionReader.receive(position) == Receiver::Status::NewFrame;
		bool newVelocity = velocityReader.receive(velocity) == Receiver::Status::NewFrame;
		if (!newPosition && !newVelocity) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			continue;
		}
		for (int attempt = 0; attempt < 50 && position.updateNumber != velocity.updateNumber; ++attempt) {
			if (position.updateNumber < velocity.updateNumber) positionReader.receive(position);
			else velocityReader.receive(velocity);
			if (position.updateNumber != velocity.updateNumber) std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		++verdicts.read;
		if (position.updateNumber != velocity.updateNumber) {
			++verdicts.unpaired;
			continue;
		}
		judge(position, velocity, step, verdicts);
		if (::testing::Test::HasFatalFailure()) return;
	}
	std::printf("%zu shared frames read, %zu judged (%zu of new frames), %zu wrong\n", verdicts.read, verdicts.judged,
		verdicts.movingJudged, verdicts.wrong);
	EXPECT_EQ(verdicts.wrong, 0u) << "of " << verdicts.judged << " judged; the first: " << verdicts.firstWrong;
	EXPECT_EQ(verdicts.unpaired, 0u) << "of " << verdicts.read << " read: position and velocity of different updates";
	EXPECT_EQ(station.kill(SIGTERM), 0) << station.readAll();
	fs::remove_all(dir);
}
