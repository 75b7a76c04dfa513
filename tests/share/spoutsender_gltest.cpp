// SpoutLib::Sender on the shared-memory SpoutSender, on real GL: the calls it makes and the lines
// it prints, and what another process reads of the textures sent.

#include "glcontext.h"
#include "sharefixture.h"
#include "spoutlibsender.h"
#include "spoutstandin/calljournal.h"
#include "spoutstandin/texturesharingwriter.h"

#include <quenloft/texturesharing.h>

#include <fstream>
#include <random>
#include <sstream>

using namespace quenloft::sharing;
using sharetest::randomBytes;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Half floats of random bits: every pattern, NaNs and infinities included, goes through as it is.
std::vector<uint8_t> randomHalves(size_t texels, uint32_t seed) {
	// Four channels of two bytes each make 8 bytes a texel, so 512 x 424 texels take 1,736,704
	// bytes.
	return randomBytes(texels * 8, seed);
}

// A file that cannot be opened gives an empty vector and no error, so callers compare the size
// with ASSERT before they index into the result.
std::vector<uint8_t> readFile(const std::string& path) {
	std::ifstream file(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Builds the journal line that one SendTexture call leaves: texture id, target (3553 is
// GL_TEXTURE_2D in decimal), size, the invert flag as 0 or 1, and the last argument, 0. Build it
// after the final allocate(), because reallocating a texture can change its id.
std::string sendLine(const ofTexture& texture, int w, int h, bool invert) {
	return "SendTexture " + std::to_string(texture.getTextureData().textureID) + " 3553 " + std::to_string(w) + " " +
		std::to_string(h) + " " + std::to_string(int(invert)) + " 0";
}

} // namespace

// Members are destroyed in reverse order, and a sender local to a test body dies before all of
// them. Its release therefore still finds the namespace, the journal and the GL texture alive.
class SpoutSenders : public ::testing::Test {
protected:
	void SetUp() override { texture.allocate(512, 424, GL_RGBA16F); }

	sharetest::ScopedShareNamespace space;
	spoutstandin::ScopedCallJournal journal;
	ofTexture texture;
};

TEST_F(SpoutSenders, TheFirstSendCreatesTheSenderAndPrintsItsLineOnce) {
	SpoutLib::Sender sender("1234-Position");
	EXPECT_FALSE(sender.isPublishing());
	// Constructing the wrapper makes no library call; the SpoutSender behind it appears with the
	// first send.
	EXPECT_TRUE(journal.calls().empty());
	// GoogleTest allows one stdout capture at a time, so each CaptureStdout() needs its
	// GetCapturedStdout() before the next one starts.
	CaptureStdout();
	for (int i = 0; i < 3; ++i) sender.send(texture, false, SpoutLib::Sender::formatRGBA16F);
	EXPECT_EQ(GetCapturedStdout(), "[SpoutLib::Sender] '1234-Position' is created\n");
	EXPECT_TRUE(sender.isPublishing());
	EXPECT_EQ(sender.getWidth(), 512);
	EXPECT_EQ(sender.getHeight(), 424);
	std::string send = sendLine(texture, 512, 424, false);
	// Three sends, one creation: the second and third go straight to SendTexture because size and
	// format are unchanged. The trailing 10 is the value of formatRGBA16F.
	EXPECT_EQ(journal.calls(),
		(std::vector<std::string>{"SpoutSender()", "CreateSender 1234-Position 512 424 10", send, send, send}));
	SenderList list = listSenders();
	// ASSERT rather than EXPECT, since the lines below index senders[0].
	ASSERT_EQ(list.senders.size(), 1u);
	EXPECT_EQ(list.senders[0].name, "1234-Position");
	EXPECT_EQ(list.senders[0].width, 512u);
	EXPECT_EQ(list.senders[0].height, 424u);
	EXPECT_EQ(list.senders[0].format, formatRGBA16F);
	EXPECT_NO_GL_ERROR();
}

TEST_F(SpoutSenders, ASizeChangeReleasesAndCreatesAgainUnderTheSameName) {
	SpoutLib::Sender sender("1234-Position");
	CaptureStdout();
	sender.send(texture, false, 10);
	// Drops the calls of the first creation, so the comparison below holds just what the size
	// change causes. The stdout capture keeps running and sees both creations.
	journal.clear();
	texture.allocate(256, 212, GL_RGBA16F);
	sender.send(texture, false, 10);
	sender.send(texture, false, 10);
	EXPECT_EQ(GetCapturedStdout(),
		"[SpoutLib::Sender] '1234-Position' is created\n[SpoutLib::Sender] '1234-Position' is created\n");
	std::string send = sendLine(texture, 256, 212, false);
	// The order matters: the old sender is released and destroyed before the new one is
	// constructed, so the name is free when it is claimed again. The second send at the new size
	// adds one SendTexture and nothing else.
	EXPECT_EQ(journal.calls(), (std::vector<std::string>{"ReleaseSender 0", "~SpoutSender()", "SpoutSender()",
								   "CreateSender 1234-Position 256 212 10", send, send}));
	SenderList list = listSenders();
	ASSERT_EQ(list.senders.size(), 1u);
	EXPECT_EQ(list.senders[0].width, 256u);
	EXPECT_EQ(list.senders[0].height, 212u);
	EXPECT_EQ(sender.getWidth(), 256);
	EXPECT_NO_GL_ERROR();
}

TEST_F(SpoutSenders, ASenderThatNeverSentCallsNothingAndAnUnallocatedTextureOnlyPrints) {
	{
		// The inner scope makes the destructor run before the journal is checked, so both an
		// explicit release() and the destruction of an idle sender are covered.
		SpoutLib::Sender idle("1234-Position");
		idle.release();
	}
	EXPECT_TRUE(journal.calls().empty());

	ofTexture empty;
	SpoutLib::Sender sender("1234-Position");
	CaptureStdout();
	sender.send(empty, false, 10);
	sender.send(empty, false, 10);
	// The same line again within 10 s is held back (its count comes with the next one shown).
	EXPECT_EQ(GetCapturedStdout(), "[SpoutLib::Sender] texture is not allocated\n");
	EXPECT_TRUE(journal.calls().empty());

	// While publishing, the sender stays.
	CaptureStdout();
	sender.send(texture, false, 10);
	// From here the journal must stay empty: a send with the unallocated texture may cause neither
	// a SendTexture nor a ReleaseSender on the sender already publishing.
	journal.clear();
	sender.send(empty, false, 10);
	EXPECT_EQ(GetCapturedStdout(),
		"[SpoutLib::Sender] '1234-Position' is created\n[SpoutLib::Sender] texture is not allocated\n");
	EXPECT_TRUE(journal.calls().empty());
	EXPECT_TRUE(sender.isPublishing());
	EXPECT_EQ(listSenders().senders.size(), 1u);
}

// The lines are the system's own: they reach the logger channel as they are (where a test sees
// them without reading a stream) and the console prints them on standard output.
TEST_F(SpoutSenders, ItsLinesGoThroughTheLoggerChannel) {
	// The log capture has to exist before the first send, and stdout is captured as well, so the
	// same two lines can be compared on both paths.
	testsupport::LogCapture log;
	SpoutLib::Sender sender("1234-Position");
	ofTexture empty;
	CaptureStdout();
	sender.send(texture, false, 10);
	sender.send(empty, false, 10);
	std::string printed = GetCapturedStdout();
	const std::vector<std::string> lines = {
		"[SpoutLib::Sender] '1234-Position' is created", "[SpoutLib::Sender] texture is not allocated"};
	EXPECT_EQ(log.printedLines(), lines);
	// The channel holds each line without its line end; the newline appears on the console side.
	EXPECT_EQ(printed, lines[0] + "\n" + lines[1] + "\n");
	EXPECT_TRUE(log.lines().empty()) << "a fixed line was dressed as a log line";
}

TEST_F(SpoutSenders, DestroyingAPublishingSenderReleasesItBeforeFreeingIt) {
	// Held by pointer so that reset() destroys the sender at a chosen point, while the journal can
	// still record it.
	auto sender = std::make_shared<SpoutLib::Sender>("1234-Velocity");
	CaptureStdout();
	sender->send(texture, false, 10);
	GetCapturedStdout();
	journal.clear();
	sender.reset();
	EXPECT_EQ(journal.calls(), (std::vector<std::string>{"ReleaseSender 0", "~SpoutSender()"}));
	EXPECT_TRUE(listSenders().senders.empty());
	// An empty sender list is not enough: no shared object may be left under this namespace
	// either.
	EXPECT_TRUE(sharetest::sharedObjects(space.name()).empty());
}

TEST_F(SpoutSenders, ARefusedNameIsLoggedOnceAndTriedAgainAtEverySend) {
	testsupport::LogCapture log;
	SpoutLib::Sender sender("bad/name");
	CaptureStdout();
	for (int i = 0; i < 3; ++i) sender.send(texture, false, 10);
	EXPECT_EQ(GetCapturedStdout(), "");
	// One refused send runs the whole cycle: construct, fail to create, release, destroy. No
	// SendTexture follows, as there is no sender to send to. Three sends make 12 calls, yet the
	// log shows the reason once.
	std::vector<std::string> once = {"SpoutSender()", "CreateSender bad/name 512 424 10", "ReleaseSender 0", "~SpoutSender()"};
	std::vector<std::string> thrice;
	for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), once.begin(), once.end());
	EXPECT_EQ(journal.calls(), thrice);
	EXPECT_EQ(log.count("SpoutSender: cannot create sender \"bad/name\": the name contains '/': only letters, digits"), 1u);
	EXPECT_FALSE(sender.isPublishing());
	EXPECT_TRUE(sharetest::sharedObjects(space.name()).empty());
}

TEST_F(SpoutSenders, AFailedSendReleasesAndTheNextSendCreatesTheSenderAgain) {
	testsupport::LogCapture log;
	SpoutLib::Sender sender("1234-Position");
	CaptureStdout();
	sender.send(texture, false, 10);
	// Another process takes this sender for dead and removes it.
	{
		// The first send has already made the directory, so it is opened as existing. The scope
		// closes this second handle before the sender is used again.
		SenderDirectory directory(space.name(), SenderDirectory::Mode::OpenExisting);
		DirectoryEntry* entry = directory.find("1234-Position");
		ASSERT_NE(entry, nullptr);
		directory.removeEntry(*entry, space.name());
	}
	journal.clear();
	sender.send(texture, false, 10);
	// The send that fails does not retry. It releases the sender and returns, so that frame is
	// lost, and creation waits for the next send; the journal below shows the two halves in that
	// order.
	EXPECT_FALSE(sender.isPublishing());
	sender.send(texture, false, 10);
	EXPECT_EQ(GetCapturedStdout(),
		"[SpoutLib::Sender] '1234-Position' is created\n[SpoutLib::Sender] '1234-Position' is created\n");
	std::string send = sendLine(texture, 512, 424, false);
	EXPECT_EQ(journal.calls(), (std::vector<std::string>{send, "ReleaseSender 0", "~SpoutSender()", "SpoutSender()",
								   "CreateSender 1234-Position 512 424 10", send}));
	EXPECT_TRUE(log.contains("removed from the directory by another process"));
	EXPECT_EQ(listSenders().senders.size(), 1u);
}

TEST_F(SpoutSenders, SendTextureRefusesWhatDoesNotFitTheSender) {
	testsupport::LogCapture log;
	ofTexture small;
	small.allocate(64, 48, GL_RGBA16F);
	SpoutSender sender;
	// Without a CreateSender first there is nothing to send to, and the call returns false.
	EXPECT_FALSE(sender.SendTexture(texture.getTextureData().textureID, GL_TEXTURE_2D, 512, 424, false, 0));
	ASSERT_TRUE(sender.CreateSender("cam", 512, 424, 10));
	// Here the arguments disagree with the sender's size. The next call passes matching arguments
	// with a texture that is really 64 x 48, so the texture's own size has to be checked too.
	EXPECT_FALSE(sender.SendTexture(texture.getTextureData().textureID, GL_TEXTURE_2D, 64, 48, false, 0));
	EXPECT_TRUE(log.contains("a texture of 64 x 48 sent to a sender of 512 x 424"));
	EXPECT_FALSE(sender.SendTexture(small.getTextureData().textureID, GL_TEXTURE_2D, 512, 424, false, 0));
	EXPECT_TRUE(log.contains("is not 512 x 424 at level 0"));
	EXPECT_FALSE(sender.SendTexture(texture.getTextureData().textureID, GL_TEXTURE_3D, 512, 424, false, 0));
	EXPECT_FALSE(sender.SendTexture(987654, GL_TEXTURE_2D, 512, 424, false, 0));
	EXPECT_TRUE(log.contains("is not a 2-D or rectangle texture"));
	// The refusals before this leave the sender usable: a fitting texture still goes through.
	EXPECT_TRUE(sender.SendTexture(texture.getTextureData().textureID, GL_TEXTURE_2D, 512, 424, false, 0));
	EXPECT_FALSE(sender.CreateSender("cam2", 512, 424, 24));
	EXPECT_TRUE(log.contains("cannot create sender \"cam2\": the format 24 is not one of"));
	// The refused targets and texture ids must not leave an error in the GL state for later code
	// to trip over.
	EXPECT_NO_GL_ERROR();
}

TEST_F(SpoutSenders, ASecondProcessReadsExactlyTheTexelsSent) {
	// The texture's own format and the sender's are separate fields because the last row sends an
	// RGBA texture to a BGRA sender. bytesPerPixel has to agree with both the upload type and
	// dxgi, since it drives the comparison.
	struct Case {
		const char* name;
		GLint internalFormat;
		GLenum uploadFormat, uploadType;
		uint32_t dxgi;
		uint32_t bytesPerPixel;
		bool invert;
		bool swapRedBlue;  // the texture is RGBA, the sender BGRA
	};
	const Case cases[] = {
		{"half", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, formatRGBA16F, 8, false, false},
		{"half-inverted", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, formatRGBA16F, 8, true, false},
		{"float", GL_RGBA32F, GL_RGBA, GL_FLOAT, formatRGBA32F, 16, false, false},
		{"bytes", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, formatRGBA8, 4, false, false},
		{"bytes-as-bgra", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, formatBGRA8, 4, true, true},
	};
	const int w = 512, h = 424;
	// Advances with each case, so the five cases use seeds 1 to 5 and a frame left from one case
	// cannot pass for another's.
	uint32_t seed = 1;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> texels;
		if (c.uploadType == GL_HALF_FLOAT) {
			texels = randomHalves(size_t(w) * h, seed++);
		} else if (c.uploadType == GL_FLOAT) {
			// Floats are drawn from a range instead of random bits, so this case holds no NaN or
			// infinity.
			std::vector<float> values(size_t(w) * h * 4);
			std::mt19937 random(seed++);
			std::uniform_real_distribution<float> spread(-1e6f, 1e6f);
			for (float& v : values) v = spread(random);
			texels.resize(values.size() * 4);
			std::memcpy(texels.data(), values.data(), texels.size());
		} else {
			texels = randomBytes(size_t(w) * h * 4, seed++);
		}
		ofTexture source;
		source.allocate(w, h, c.internalFormat, c.uploadFormat, c.uploadType);
		source.loadData(texels.data(), w, h, c.uploadFormat, c.uploadType);

		SpoutLib::Sender sender(std::string("exact-") + c.name);
		CaptureStdout();
		// The second send has the first one's frame out on any driver.
		sender.send(source, c.invert, c.dxgi);
		sender.send(source, c.invert, c.dxgi);
		GetCapturedStdout();
		ASSERT_TRUE(sender.isPublishing());

		// The process id in the name keeps test runs going on at the same time from overwriting
		// each other's output.
		std::string out = testing::TempDir() + "share-exact-" + std::to_string(::getpid()) + "-" + c.name;
		// The reader runs to its end while the sender is still in scope; destroying the sender
		// earlier would remove what it is to read.
		sharetest::CommandResult reader = sharetest::runCommand({SHARE_TEST_READER, sender.getName(), out, "10"});
		ASSERT_EQ(reader.status, 0) << reader.output;
		std::ostringstream expectedLine;
		expectedLine << "size " << w << " " << h << " format " << c.dxgi << " inverted " << int(c.invert);
		EXPECT_NE(reader.output.find(expectedLine.str()), std::string::npos) << reader.output;
		std::vector<uint8_t> got = readFile(out);
		std::remove(out.c_str());
		ASSERT_EQ(got.size(), texels.size());

		size_t rowBytes = size_t(w) * c.bytesPerPixel;
		size_t mismatches = 0;
		for (int y = 0; y < h; ++y) {
			// With invert, row 0 read must equal row 423 sent, and row 423 read must equal row 0.
			const uint8_t* sent = texels.data() + size_t(c.invert ? h - 1 - y : y) * rowBytes;
			const uint8_t* read = got.data() + size_t(y) * rowBytes;
			for (size_t x = 0; x < size_t(w); ++x) {
				for (uint32_t b = 0; b < c.bytesPerPixel; ++b) {
					uint32_t from = b;
					// Swaps red and blue: byte 0 is compared with sent byte 2, byte 1 with 1, byte
					// 2 with 0, and alpha at byte 3 stays put.
					if (c.swapRedBlue && b != 3) from = 2 - b;
					if (read[x * c.bytesPerPixel + b] != sent[x * c.bytesPerPixel + from]) ++mismatches;
				}
			}
		}
		// Mismatches are counted and checked once, since an expectation per byte could print over
		// a million failures for one bad frame.
		EXPECT_EQ(mismatches, 0u);
	}
	EXPECT_NO_GL_ERROR();
}

TEST_F(SpoutSenders, AFrameReachesReadersAtMostOneSendLater) {
	const int w = 64, h = 48;
	ofTexture source;
	source.allocate(w, h, GL_RGBA16F);
	SpoutSender sender;
	ASSERT_TRUE(sender.CreateSender("delay", w, h, formatRGBA16F));
	Receiver receiver("delay");
	Frame frame;
	// Every frame sent is kept, because the frame received may be the previous one. sendIndex
	// counts from 1, so frame n is sent[n - 1].
	std::vector<std::vector<uint8_t>> sent;
	for (uint64_t send = 1; send <= 6; ++send) {
		sent.push_back(randomHalves(size_t(w) * h, uint32_t(send)));
		source.loadData(sent.back().data(), w, h, GL_RGBA, GL_HALF_FLOAT);
		ASSERT_TRUE(sender.SendTexture(source.getTextureData().textureID, GL_TEXTURE_2D, w, h, false, 0));
		Receiver::Status status = receiver.receive(frame);
		// The first send may leave nothing to read yet. From the second on, each send must bring a
		// new frame.
		if (send == 1 && status != Receiver::Status::NewFrame) continue;
		ASSERT_EQ(status, Receiver::Status::NewFrame) << "send " << send;
		// Together these two bounds allow the current send or the one before it: at send 4, index
		// 3 or 4.
		EXPECT_GE(frame.sendIndex + 1, send);
		EXPECT_LE(frame.sendIndex, send);
		EXPECT_TRUE(frame.pixels == sent[frame.sendIndex - 1]) << "send " << send;
	}
	sender.ReleaseSender();
	// Once the sender is released, the receiver reports NotFound rather than handing out the last
	// frame again.
	EXPECT_EQ(receiver.receive(frame), Receiver::Status::NotFound);
	EXPECT_NO_GL_ERROR();
}

// A position and a velocity of one update reach readers together, each with the update and the
// source frames it was made from, whatever the readers meet between their two reads.
TEST_F(SpoutSenders, APairIsPublishedTogetherWithItsTag) {
	const int w = 64, h = 48;
	ofTexture first, second;
	first.allocate(w, h, GL_RGBA16F);
	second.allocate(w, h, GL_RGBA16F);
	SpoutLib::Sender position("9-Position"), velocity("9-Velocity");
	// The readers are made before either sender exists, since the wrappers create theirs at the
	// first sendPair().
	Receiver positionReader("9-Position"), velocityReader("9-Velocity");
	Frame a, b;
	std::vector<std::vector<uint8_t>> sentFirst, sentSecond;
	size_t read = 0;
	CaptureStdout();
	for (uint64_t update = 1; update <= 8; ++update) {
		// Seeds 2n and 2n + 1 never meet: update 1 uses 2 and 3, update 2 uses 4 and 5. A position
		// mixed up with a velocity, or with another update, therefore shows as different pixels.
		sentFirst.push_back(randomHalves(size_t(w) * h, uint32_t(2 * update)));
		sentSecond.push_back(randomHalves(size_t(w) * h, uint32_t(2 * update + 1)));
		first.loadData(sentFirst.back().data(), w, h, GL_RGBA, GL_HALF_FLOAT);
		second.loadData(sentSecond.back().data(), w, h, GL_RGBA, GL_HALF_FLOAT);
		// The tag follows from the update number, so readers can recompute it: update 3 carries 3,
		// 3000 and 3266.
		SpoutLib::Sender::sendPair(position, first, velocity, second, false, SpoutLib::Sender::formatRGBA16F,
			{update, uint32_t(1000 * update), uint32_t(1000 * update + 266)});
		// Both arrive with the same send, or neither does.
		Receiver::Status positionStatus = positionReader.receive(a), velocityStatus = velocityReader.receive(b);
		ASSERT_EQ(positionStatus, velocityStatus) << "update " << update;
		if (positionStatus != Receiver::Status::NewFrame) continue;
		++read;
		ASSERT_EQ(a.updateNumber, b.updateNumber);
		// The update number is used below as an index counted from 1, so 0 has to stop the test
		// here.
		ASSERT_GE(a.updateNumber, 1u);
		EXPECT_EQ(a.olderSourceTimestamp, 1000 * a.updateNumber);
		EXPECT_EQ(b.newerSourceTimestamp, 1000 * b.updateNumber + 266);
		EXPECT_TRUE(a.pixels == sentFirst[a.updateNumber - 1]) << "update " << update;
		EXPECT_TRUE(b.pixels == sentSecond[b.updateNumber - 1]) << "update " << update;
	}
	GetCapturedStdout();
	// Up to two of the eight updates may pass without a new frame, which leaves room for delayed
	// delivery.
	EXPECT_GE(read, 6u);
	EXPECT_EQ(position.getFramesPublished(), 8u);
	EXPECT_EQ(velocity.getFramesPublished(), 8u);
	// A sender alone again is not held back by its old partner.
	position.send(first, false, SpoutLib::Sender::formatRGBA16F);
	EXPECT_EQ(position.getFramesPublished(), 9u);
	EXPECT_NO_GL_ERROR();
}

TEST_F(SpoutSenders, TheToolListsTheSenderAndDumpsItsNewestFrameAsPfm) {
	const int w = 512, h = 424;
	// Finite halves of a plain range, as positions are.
	std::vector<uint8_t> texels(size_t(w) * h * 8);
	std::mt19937 random(7);
	std::uniform_int_distribution<int> spread(-2048, 2048);
	for (size_t i = 0; i < size_t(w) * h * 4; ++i) {
		// Gives multiples of 1/256 from -8 to 8. A half float has 11 significant bits, so integers
		// up to 2048 fit and no value is rounded.
		_Float16 value = _Float16(float(spread(random)) / 256.0f);
		std::memcpy(texels.data() + i * 2, &value, 2);
	}
	texture.loadData(texels.data(), w, h, GL_RGBA, GL_HALF_FLOAT);
	SpoutLib::Sender sender("VS0001-Position");
	CaptureStdout();
	sender.send(texture, false, 10);
	sender.send(texture, false, 10);
	GetCapturedStdout();

	sharetest::CommandResult list = sharetest::runCommand({QUENLOFT_SHARE_TOOL, "list"});
	EXPECT_EQ(list.status, 0);
	EXPECT_NE(list.output.find("VS0001-Position  512 x 424    RGBA16F (10)"), std::string::npos) << list.output;

	std::string pfm = testing::TempDir() + "share-dump-" + std::to_string(::getpid()) + ".pfm";
	sharetest::CommandResult dump = sharetest::runCommand({QUENLOFT_SHARE_TOOL, "dump", "VS0001-Position", pfm});
	ASSERT_EQ(dump.status, 0) << dump.output;
	EXPECT_NE(dump.output.find("alpha dropped"), std::string::npos) << dump.output;
	std::vector<uint8_t> file = readFile(pfm);
	std::remove(pfm.c_str());
	// In PFM, PF means three channels and a negative scale means little-endian floats. The header
	// is 16 bytes long.
	const std::string header = "PF\n512 424\n-1.0\n";
	// Three 4-byte floats a pixel, alpha being dropped: 16 + 217,088 * 12 = 2,605,072 bytes.
	ASSERT_EQ(file.size(), header.size() + size_t(w) * h * 12);
	EXPECT_EQ(std::string(file.begin(), file.begin() + long(header.size())), header);
	size_t mismatches = 0;
	for (int fileRow = 0; fileRow < h; ++fileRow) {
		int imageRow = h - 1 - fileRow;  // PFM stores the bottom row first
		for (int x = 0; x < w; ++x) {
			for (int c = 0; c < 3; ++c) {
				float stored;
				// A file pixel is 12 bytes and a source texel 8, so the two offsets differ. For x
				// = 5, c = 1 in file row 0, the float is at byte 80 and its half at byte 2 of
				// texel 5 in image row 423.
				std::memcpy(&stored, file.data() + header.size() + (size_t(fileRow) * w + x) * 12 + c * 4, 4);
				uint16_t half;
				std::memcpy(&half, texels.data() + (size_t(imageRow) * w + x) * 8 + c * 2, 2);
				// Exact comparison works because every half converts to float without loss and the
				// values hold no NaN.
				if (stored != halfToFloat(half)) ++mismatches;
			}
		}
	}
	EXPECT_EQ(mismatches, 0u);

	sharetest::CommandResult missing = sharetest::runCommand({QUENLOFT_SHARE_TOOL, "dump", "VS0002-Position", pfm});
	// The tool's exit codes differ: 1 for a well-formed name that no sender has, 2 for a name that
	// is not acceptable at all.
	EXPECT_EQ(missing.status, 1);
	sharetest::CommandResult bad = sharetest::runCommand({QUENLOFT_SHARE_TOOL, "dump", "../x", pfm});
	EXPECT_EQ(bad.status, 2);

	// Released by hand because the object lives to the end of the test, and the listing after it
	// must find the namespace empty.
	sender.release();
	list = sharetest::runCommand({QUENLOFT_SHARE_TOOL, "list"});
	EXPECT_EQ(list.output, "no senders in namespace \"" + space.name() + "\"\n");
}
