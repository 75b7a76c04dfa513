// The reference receiver's service in a real gRPC server: what it accepts, what it refuses,
// what it decodes and the files it writes.

#include "flatblocks.h"
#include "framedecoding.h"
#include "framefiles.h"
#include "connectiongate.h"
#include "receiverlimits.h"
#include "receiverreport.h"
#include "receiverservice.h"
#include "requestinflation.h"
#include "stallingproxy.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace transmit = Brasswick::QuenloftTransmit;
using transmittest::flatRgtc1;
using transmittest::flatRgtc2;

namespace {

constexpr int width = 512, height = 424;

// Depth (mm) and flow (x, y) of each block of the request made by frameRequest.
uint16_t blockDepth(int bx, int by) {
	return static_cast<uint16_t>(bx == 0 ? 0 : 500 + 37 * bx + 11 * by);   // the first block column has no reading
}
int blockFlowX(int bx, int) {
	return bx % 9 - 4;
}
int blockFlowY(int, int by) {
	return 100 - by;   // up to 100 px, clamps at 127 in bytes
}

transmit::DataRequest frameRequest(const std::string& name) {
	transmit::DataRequest request;
	request.set_name(name);
	request.set_depthhighdata(flatRgtc1(width, height, [](int x, int y) { return uint8_t(blockDepth(x, y) >> 8); }));
	request.set_depthlowdata(flatRgtc1(width, height, [](int x, int y) { return uint8_t(blockDepth(x, y) & 0xff); }));
	request.set_velocitydata(flatRgtc2(width, height, [](int x, int y) { return uint8_t(blockFlowX(x, y) + 128); },
		[](int x, int y) { return uint8_t(blockFlowY(x, y) + 128); }));
	return request;
}

class Receiver : public ::testing::Test {
protected:
	void SetUp() override {
		directory = ::testing::TempDir() + "quenloft-receiver-" + std::to_string(getpid()) + "-" +
			::testing::UnitTest::GetInstance()->current_test_info()->name();
		std::filesystem::remove_all(directory);
		std::filesystem::create_directories(directory);
		serve(receiver::defaultForgetAfter);
	}
	// A new service on the same folder (a new run of the receiver), or saving nothing.
	void serve(std::chrono::milliseconds forgetAfter, bool save = true) {
		if (server) server->Shutdown();
		service = std::make_unique<receiver::ReceiverService>(save ? directory : std::string(), forgetAfter);
		grpc::ServerBuilder builder;
		int port = 0;
		builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
		builder.RegisterService(service.get());
		server = builder.BuildAndStart();
		ASSERT_TRUE(server);
		stub = transmit::Resource::NewStub(
			grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
	}
	void TearDown() override {
		server->Shutdown();
		std::filesystem::remove_all(directory);
	}

	grpc::Status call(const transmit::DataRequest& request) {
		grpc::ClientContext context;
		transmit::DataReply reply;
		return stub->SendData(&context, request, &reply);
	}
	std::vector<std::string> files() const {
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
		std::sort(names.begin(), names.end());
		return names;
	}

	std::string directory;
	std::unique_ptr<receiver::ReceiverService> service;
	std::unique_ptr<grpc::Server> server;
	std::unique_ptr<transmit::Resource::Stub> stub;
};

} // namespace

TEST_F(Receiver, DecodesCountsAndSavesEveryFrame) {
	for (int i = 0; i < 2; ++i) ASSERT_TRUE(call(frameRequest("VS0001")).ok());
	ASSERT_TRUE(call(frameRequest("K2")).ok());

	auto counts = service->counts();
	ASSERT_EQ(counts.count("VS0001"), 1u);
	EXPECT_EQ(counts["VS0001"].frames, 2u);
	EXPECT_EQ(counts["VS0001"].bytes, 2u * (108544 + 108544 + 217088));
	EXPECT_EQ(counts["VS0001"].pixels, 2u * width * height);
	EXPECT_EQ(counts["VS0001"].pixelsWithDepth, 2u * (width - 4) * height);
	EXPECT_EQ(counts["K2"].frames, 1u);
	EXPECT_EQ(files(), (std::vector<std::string>{"K2-000000-depth.png", "K2-000000-flow.flo", "VS0001-000000-depth.png",
							"VS0001-000000-flow.flo", "VS0001-000001-depth.png", "VS0001-000001-flow.flo"}));

	// The depth file: 16-bit grey, millimetres (read back by another PNG decoder than the writer's).
	int w = 0, h = 0, channels = 0;
	std::string png = directory + "/VS0001-000001-depth.png";
	ASSERT_TRUE(stbi_is_16_bit(png.c_str()));
	stbi_us* depth = stbi_load_16(png.c_str(), &w, &h, &channels, 1);
	ASSERT_NE(depth, nullptr);
	ASSERT_EQ(w, width);
	ASSERT_EQ(h, height);
	EXPECT_EQ(channels, 1);
	int wrongDepth = 0;
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) wrongDepth += depth[y * width + x] != blockDepth(x / 4, y / 4);
	stbi_image_free(depth);
	EXPECT_EQ(wrongDepth, 0);

	// The flow file: Middlebury .flo, little-endian.
	std::ifstream flo(directory + "/VS0001-000001-flow.flo", std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(flo)), std::istreambuf_iterator<char>());
	ASSERT_EQ(bytes.size(), 12u + size_t(width) * height * 8);
	EXPECT_EQ(std::string(bytes.data(), 4), "PIEH");
	int32_t header[2];
	std::memcpy(header, bytes.data() + 4, 8);
	EXPECT_EQ(header[0], width);
	EXPECT_EQ(header[1], height);
	int wrongFlow = 0;
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) {
			float f[2];
			std::memcpy(f, bytes.data() + 12 + (size_t(y) * width + x) * 8, 8);
			wrongFlow += f[0] != float(blockFlowX(x / 4, y / 4)) || f[1] != float(blockFlowY(x / 4, y / 4));
		}
	EXPECT_EQ(wrongFlow, 0);
}

TEST_F(Receiver, RefusesWrongSizesAndUnusableNamesAndGoesOnServing) {
	// A sensor the receiver holds: its refusals are counted under its name.
	ASSERT_TRUE(call(frameRequest("VS0001")).ok());
	struct Case {
		const char* what;
		std::function<void(transmit::DataRequest&)> change;
		const char* message;
	};
	const Case cases[] = {
		{"empty name", [](auto& r) { r.set_name(""); }, "name must be 1 to 64 ASCII letters and digits"},
		{"path in the name", [](auto& r) { r.set_name("../../etc/passwd"); }, "letters and digits"},
		{"slash", [](auto& r) { r.set_name("a/b"); }, "letters and digits"},
		{"space", [](auto& r) { r.set_name("VS 1"); }, "letters and digits"},
		{"dot", [](auto& r) { r.set_name("VS1.png"); }, "letters and digits"},
		{"non-ASCII letter", [](auto& r) { r.set_name("VS\xC3\x84"); }, "letters and digits"},
		{"too long", [](auto& r) { r.set_name(std::string(65, 'A')); }, "letters and digits"},
		{"short high", [](auto& r) { r.mutable_depthhighdata()->pop_back(); }, "depthHighData is 108543 bytes; a 512 x 424 RGTC1 image is 108544"},
		{"empty low", [](auto& r) { r.clear_depthlowdata(); }, "depthLowData is 0 bytes"},
		{"long velocity", [](auto& r) { r.mutable_velocitydata()->push_back('x'); }, "velocityData is 217089 bytes; a 512 x 424 RGTC2 image is 217088"},
		{"velocity as RGTC1", [](auto& r) { r.mutable_velocitydata()->resize(108544); }, "velocityData is 108544 bytes"},
	};
	for (const Case& c : cases) {
		transmit::DataRequest request = frameRequest("VS0001");
		c.change(request);
		grpc::Status status = call(request);
		EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.what;
		EXPECT_NE(status.error_message().find(c.message), std::string::npos) << c.what << ": " << status.error_message();
	}
	EXPECT_EQ(files().size(), 2u) << "a refused request wrote a file";
	// A name not held yet takes no place by a refused request: counted with the others.
	transmit::DataRequest empty = frameRequest("K2");
	empty.clear_velocitydata();
	EXPECT_EQ(call(empty).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
	// A name of 64 letters and digits is fine, and the service still serves.
	EXPECT_TRUE(call(frameRequest(std::string(64, 'z'))).ok());
	EXPECT_TRUE(call(frameRequest("VS0001")).ok());

	auto counts = service->counts();
	EXPECT_EQ(counts[receiver::refusedNameKey].refused, 8u);
	EXPECT_EQ(counts[receiver::refusedNameKey].lastRefusal, "K2: velocityData is 0 bytes; a 512 x 424 RGTC2 image is 217088");
	EXPECT_EQ(counts.count("K2"), 0u);
	EXPECT_EQ(counts["VS0001"].refused, 4u);
	EXPECT_EQ(counts["VS0001"].frames, 2u);
	EXPECT_EQ(files().size(), 6u);
}

TEST_F(Receiver, ANewRunNumbersOnAfterTheFramesItFinds) {
	for (int i = 0; i < 3; ++i) ASSERT_TRUE(call(frameRequest("VS0001")).ok());
	std::string firstRun = directory + "/VS0001-000002-depth.png";
	auto firstWritten = std::filesystem::last_write_time(firstRun);
	// What a run that was stopped while writing leaves, and files of other names.
	std::ofstream(directory + "/VS0001-000006-flow.flo.part") << "partial";
	std::ofstream(directory + "/VS00011-000099-depth.png") << "another sensor";
	std::ofstream(directory + "/VS0001-notes.txt") << "not a frame";

	serve(receiver::defaultForgetAfter);
	for (int i = 0; i < 2; ++i) ASSERT_TRUE(call(frameRequest("VS0001")).ok());
	ASSERT_TRUE(call(frameRequest("VS00011")).ok());
	auto names = files();
	for (const char* frame : {"VS0001-000007", "VS0001-000008", "VS00011-000100"}) {
		EXPECT_EQ(std::count(names.begin(), names.end(), std::string(frame) + "-depth.png"), 1) << frame;
		EXPECT_EQ(std::count(names.begin(), names.end(), std::string(frame) + "-flow.flo"), 1) << frame;
	}
	EXPECT_EQ(names.size(), 3u * 2 + 3 + 3 * 2);
	EXPECT_EQ(std::filesystem::last_write_time(firstRun), firstWritten) << "the first run's frame was written again";
	EXPECT_EQ(service->counts()["VS0001"].frames, 2u) << "the counts are this run's";
}

// 256 names sent once each must not lock a new sensor out for good: a name is taken only by a
// request that is accepted (empty calls of about 30 bytes under new names used to take every
// place), and one not seen for the service's forgetAfter makes room. Names of accepted frames
// seen more recently than that keep their places.
TEST_F(Receiver, NamesNotSeenForAWhileMakeRoomForNewOnes) {
	struct Case {
		const char* what;
		bool accepted;   // the 256 names came with whole frames (else with empty payloads)
		std::chrono::milliseconds forgetAfter;
		bool newNameTaken;
	};
	const Case cases[] = {
		{"refused requests under 256 names", false, std::chrono::hours(1), true},
		{"frames under 256 names, all seen within the hour", true, std::chrono::hours(1), false},
		{"frames under names idle for longer than forgetAfter (0)", true, std::chrono::milliseconds(0), true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		serve(c.forgetAfter, false);
		transmit::DataRequest junk = frameRequest("");
		if (!c.accepted) junk.clear_depthlowdata();
		for (size_t i = 0; i < receiver::maxSensors; ++i) {
			junk.set_name("Junk" + std::to_string(i));
			transmit::DataReply reply;
			ASSERT_EQ(service->SendData(nullptr, &junk, &reply).ok(), c.accepted);
		}
		grpc::Status status = call(frameRequest("VS0001"));
		auto counts = service->counts();
		EXPECT_LE(counts.size() - counts.count(receiver::refusedNameKey), receiver::maxSensors);
		if (c.newNameTaken) {
			EXPECT_TRUE(status.ok()) << status.error_message();
			EXPECT_EQ(counts["VS0001"].frames, 1u);
			EXPECT_EQ(counts.count("Junk0"), 0u) << "not the longest idle name was forgotten";
			EXPECT_EQ(counts.count("Junk1"), size_t(c.accepted));
		} else {
			EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
			EXPECT_NE(status.error_message().find("this one is not taken"), std::string::npos) << status.error_message();
			EXPECT_EQ(counts.count("VS0001"), 0u);
		}
	}
}

// A full disk (here a file size limit) while a frame is written: both files of the frame or
// neither, never a depth image without its flow, and no ".part" left behind.
TEST(ReceiverFrameFiles, AFrameIsWrittenWholeOrNotAtAll) {
	std::string directory = ::testing::TempDir() + "quenloft-framefiles-" + std::to_string(getpid());
	std::filesystem::remove_all(directory);
	std::filesystem::create_directories(directory);
	std::vector<uint16_t> depth(size_t(width) * height);
	for (size_t i = 0; i < depth.size(); ++i) depth[i] = uint16_t(500 + i % 4000);
	std::vector<float> flow(depth.size() * 2, 1.5f);
	const size_t floSize = 12 + flow.size() * 4;

	struct Case {
		const char* what;
		rlim_t fileSizeLimit;
		bool written;
	};
	const Case cases[] = {
		{"no room for the depth image", 4096, false},
		{"room for the depth image (at most 435 kB), not for the flow", floSize - 1, false},
		{"room for both", RLIM_INFINITY, true},
	};
	// Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
	auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
	rlimit previousLimit{};
	getrlimit(RLIMIT_FSIZE, &previousLimit);
	int frame = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::string stem = directory + "/VS0001-" + std::to_string(frame++);
		rlimit limit = previousLimit;
		limit.rlim_cur = std::min(c.fileSizeLimit, previousLimit.rlim_max);
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
		std::string error;
		bool written = receiver::writeFrameFiles(stem, width, height, depth, flow, error);
		setrlimit(RLIMIT_FSIZE, &previousLimit);
		EXPECT_EQ(written, c.written) << error;
		EXPECT_EQ(std::filesystem::exists(stem + "-depth.png"), c.written);
		EXPECT_EQ(std::filesystem::exists(stem + "-flow.flo"), c.written);
		if (!c.written) {
			EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
		}
	}
	std::signal(SIGXFSZ, previousHandler);
	for (const auto& entry : std::filesystem::directory_iterator(directory))
		EXPECT_NE(entry.path().extension(), ".part") << entry.path() << " was left behind";
	size_t files = std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator());
	EXPECT_EQ(files, 2u);
	std::filesystem::remove_all(directory);
}

double residentMegabytes() {
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
	return 0;
}

// Ten callers that each send 900 kB of a request and go silent: the receiver must not keep
// what they sent for long, and a station must still get through meanwhile. The connections'
// age limit is short here so that the test sees them closed; the memory they hold together
// is printed (about 480 MB, kept for minutes, before the limits were there).
TEST(ReceiverLimits, CallersThatGoSilentAreClosedAndAStationStillGetsThrough) {
	receiver::ReceiverService service;
	receiver::ReceiverLimits limits;
	limits.maxConnectionAge = std::chrono::seconds(3);
	limits.connectionAgeGrace = std::chrono::seconds(1);
	grpc::ServerBuilder builder;
	int port = 0;
	builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
	receiver::applyReceiverLimits(builder, limits);
	builder.RegisterService(&service);
	auto server = builder.BuildAndStart();
	ASSERT_TRUE(server);

	constexpr size_t callers = 10, sentBeforeSilence = 900 * 1000;
	double before = residentMegabytes();
	transmittest::StallingProxy proxy(port, sentBeforeSilence);
	transmit::DataRequest large = frameRequest("Silent");
	large.mutable_depthhighdata()->resize(950 * 1000);
	grpc::CompletionQueue queue;
	struct Call {
		std::shared_ptr<grpc::Channel> channel;
		std::unique_ptr<transmit::Resource::Stub> stub;
		grpc::ClientContext context;
		transmit::DataReply reply;
		grpc::Status status;
		std::unique_ptr<grpc::ClientAsyncResponseReader<transmit::DataReply>> reader;
	};
	std::vector<std::unique_ptr<Call>> calls;
	for (size_t i = 0; i < callers; ++i) {
		auto call = std::make_unique<Call>();
		grpc::ChannelArguments arguments;
		arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);   // a connection of its own
		call->channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(proxy.port()),
			grpc::InsecureChannelCredentials(), arguments);
		call->stub = transmit::Resource::NewStub(call->channel);
		call->reader = call->stub->AsyncSendData(&call->context, large, &queue);
		call->reader->Finish(&call->reply, &call->status, call.get());
		calls.push_back(std::move(call));
	}
	ASSERT_TRUE(proxy.waitUntilStalled(callers, std::chrono::seconds(300)));
	std::printf("resident memory with %zu silent callers: %.0f MB more than before\n", callers, residentMegabytes() - before);

	// A station's request on a connection of its own still gets through.
	auto station = transmit::Resource::NewStub(
		grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
	grpc::ClientContext context;
	transmit::DataReply reply;
	grpc::Status status = station->SendData(&context, frameRequest("VS0001"), &reply);
	EXPECT_TRUE(status.ok()) << status.error_message();

	// The receiver closes every silent connection once it has outlived its age and grace.
	EXPECT_TRUE(proxy.waitUntilClosedByServer(callers, std::chrono::seconds(300)));
	for (size_t i = 0; i < callers; ++i) {
		void* tag = nullptr;
		bool ok = false;
		ASSERT_TRUE(queue.Next(&tag, &ok));
		EXPECT_FALSE(static_cast<Call*>(tag)->status.ok()) << "a silent call was answered";
	}
	auto counts = service.counts();
	EXPECT_EQ(counts.count("Silent"), 0u) << "the service saw a request that never arrived whole";
	EXPECT_EQ(counts["VS0001"].frames, 1u);
	queue.Shutdown();
	server->Shutdown();
}

std::string gzipped(const std::string& bytes) {
	z_stream stream{};
	EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
	std::string out(deflateBound(&stream, bytes.size()), '\0');
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
	stream.avail_in = static_cast<uInt>(bytes.size());
	stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
	stream.avail_out = static_cast<uInt>(out.size());
	EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
	out.resize(stream.total_out);
	deflateEnd(&stream);
	return out;
}

// The service's own inflation of gzip requests: whole within the bound, or refused as soon as
// the bound is passed, whatever the stream holds.
TEST(ReceiverInflation, InflatesWithinTheBoundAndRefusesTheRest) {
	const std::string frame = frameRequest("VS0001").SerializeAsString();
	const std::string zeros(3 << 20, '\0');
	struct Case {
		const char* what;
		std::string message;
		receiver::Inflation expected;
		const char* error;
	};
	std::string cut = gzipped(frame);
	cut.resize(cut.size() / 2);
	std::string damaged = gzipped(frame);
	damaged[damaged.size() / 2] ^= 0x55;
	const Case cases[] = {
		{"a plain request", frame, receiver::Inflation::Plain, ""},
		{"a whole frame, gzip", gzipped(frame), receiver::Inflation::Inflated, ""},
		{"exactly the bound", gzipped(std::string(1 << 20, 'x')), receiver::Inflation::Inflated, ""},
		{"a byte over the bound", gzipped(std::string((1 << 20) + 1, 'x')), receiver::Inflation::TooLarge,
			"the request inflates to more than 1048576 bytes"},
		{"3 MiB of zeros in 3 kB", gzipped(zeros), receiver::Inflation::TooLarge, "inflates to more than 1048576"},
		{"cut short", cut, receiver::Inflation::Damaged, "cut short"},
		{"damaged", damaged, receiver::Inflation::Damaged, "damaged"},
		{"bytes after the stream", gzipped(frame) + "xyz", receiver::Inflation::Damaged, "3 bytes after its gzip stream"},
		{"the magic alone", std::string("\x1f\x8b", 2), receiver::Inflation::Damaged, "cut short"},
	};
	for (const Case& c : cases) {
		std::string out, error;
		EXPECT_EQ(receiver::inflateRequest(c.message, 1 << 20, out, error), c.expected) << c.what << ": " << error;
		EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
		if (c.expected == receiver::Inflation::Inflated) EXPECT_LE(out.size(), size_t(1) << 20) << c.what;
		else EXPECT_TRUE(out.empty()) << c.what;
	}
	std::string out, error;
	ASSERT_EQ(receiver::inflateRequest(gzipped(frame), 1 << 20, out, error), receiver::Inflation::Inflated);
	EXPECT_EQ(out, frame);
}

// A gzip request that inflates far past the message limit (gRPC's own inflation would take it
// whole into memory: a 913 kB call took the receiver to 1 GB) is refused by the receiver's
// server, and a station's gzip requests are taken as before; "deflate" is refused by name.
TEST(ReceiverLimits, AGzipBombIsRefusedAndGzipFramesAreTaken) {
	receiver::ReceiverService service;
	grpc::ServerBuilder builder;
	int port = 0;
	builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
	receiver::applyReceiverLimits(builder);
	builder.RegisterService(&service);
	auto server = builder.BuildAndStart();
	ASSERT_TRUE(server);
	auto stub = transmit::Resource::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
	auto send = [&](const transmit::DataRequest& request, grpc_compression_algorithm algorithm) {
		grpc::ClientContext context;
		context.set_compression_algorithm(algorithm);
		transmit::DataReply reply;
		return stub->SendData(&context, request, &reply);
	};
	EXPECT_TRUE(send(frameRequest("VS0001"), GRPC_COMPRESS_GZIP).ok());
	EXPECT_TRUE(send(frameRequest("VS0001"), GRPC_COMPRESS_NONE).ok());

	double before = residentMegabytes();
	transmit::DataRequest bomb = frameRequest("VS0001");
	bomb.mutable_velocitydata()->assign(size_t(64) << 20, '\0');   // 64 MiB in about 64 kB
	grpc::Status status = send(bomb, GRPC_COMPRESS_GZIP);
	EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
	EXPECT_NE(status.error_message().find("the request inflates to more than 1048576 bytes"), std::string::npos)
		<< status.error_message();
	std::printf("resident memory after a 64 MiB gzip bomb: %.0f MB more (the client's copies of the bomb included)\n",
		residentMegabytes() - before);

	status = send(frameRequest("VS0001"), GRPC_COMPRESS_DEFLATE);
	EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << status.error_message();
	auto counts = service.counts();
	EXPECT_EQ(counts["VS0001"].frames, 2u);
	EXPECT_EQ(counts[receiver::refusedNameKey].refused, 1u);
	server->Shutdown();
}

// The receiver's gate bounds the connections per peer and in all: many connections from one
// address (each could hold calls that never send a message: 15,000 of them took the receiver
// from 15 MB to 458 MB) are closed at once past the per-peer bound; when all places are taken,
// a peer holding at least two fewer than the peer holding most takes the oldest of that one's,
// so that a station still gets through; connections that close make room again. Peers are
// told apart by their loopback addresses (127.0.0.2, 127.0.0.3, ...).
TEST(ReceiverLimits, ConnectionsAreCappedPerPeerAndInAll) {
	receiver::ConnectionGate gate({7, 3});
	std::string error;
	ASSERT_TRUE(gate.listen("127.0.0.1", 0, error)) << error;
	receiver::ReceiverService service;
	grpc::ServerBuilder builder;
	receiver::applyReceiverLimits(builder);
	builder.RegisterService(&service);
	auto server = builder.BuildAndStart();
	ASSERT_TRUE(server);
	gate.start(server.get());

	// A connection from a loopback address; true when the server keeps it (it sends its
	// HTTP/2 settings), false when it is closed at once.
	std::vector<int> sockets;
	auto connectFrom = [&](const char* source) {
		int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in local{};
		local.sin_family = AF_INET;
		inet_pton(AF_INET, source, &local.sin_addr);
		EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
		sockaddr_in remote{};
		remote.sin_family = AF_INET;
		remote.sin_port = htons(uint16_t(gate.port()));
		inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
		EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0) << std::strerror(errno);
		const char preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
		(void)!::send(fd, preface, sizeof preface - 1, MSG_NOSIGNAL);
		pollfd p{fd, POLLIN, 0};
		EXPECT_EQ(::poll(&p, 1, 120000), 1) << "the server neither spoke nor closed";
		char byte;
		bool kept = ::recv(fd, &byte, 1, 0) == 1;
		sockets.push_back(fd);
		return kept;
	};
	// Whether a kept connection was ended by the server since (read to its end).
	auto endedByServer = [](int fd) {
		char chunk[256];
		for (;;) {
			pollfd p{fd, POLLIN, 0};
			if (::poll(&p, 1, 120000) != 1) return false;
			ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
			if (n <= 0) return true;
		}
	};
	struct Step {
		const char* source;
		int connections, kept;
	};
	const Step steps[] = {
		{"127.0.0.2", 5, 3},   // 2 refused: 3 is the most one peer may have
		{"127.0.0.3", 5, 3},   // 2 refused
		{"127.0.0.4", 1, 1},   // the seventh: all places taken
		{"127.0.0.4", 1, 1},   // holds 1, 127.0.0.2 holds 3: takes 127.0.0.2's oldest
		{"127.0.0.3", 1, 0},   // at its own bound
		{"127.0.0.4", 1, 0},   // holds 2, the most held is 3: refused, all taken
	};
	for (const Step& step : steps) {
		int kept = 0;
		for (int i = 0; i < step.connections; ++i) kept += connectFrom(step.source);
		EXPECT_EQ(kept, step.kept) << step.source;
	}
	EXPECT_TRUE(endedByServer(sockets[0])) << "127.0.0.2's oldest connection was not shut down";
	receiver::ConnectionGate::Counts counts = gate.counts();
	EXPECT_EQ(counts.open, 7u);
	EXPECT_EQ(counts.refused, 6u);
	EXPECT_EQ(counts.evicted, 1u);
	EXPECT_NE(counts.lastRefusal.find("127.0.0.4: 7 connections are open, the most the receiver takes"), std::string::npos)
		<< counts.lastRefusal;

	// A station of an address of its own gets through all the same (taking one of 127.0.0.3's).
	auto station = transmit::Resource::NewStub(
		grpc::CreateChannel("127.0.0.1:" + std::to_string(gate.port()), grpc::InsecureChannelCredentials()));
	grpc::ClientContext context;
	transmit::DataReply reply;
	grpc::Status status = station->SendData(&context, frameRequest("VS0001"), &reply);
	EXPECT_TRUE(status.ok()) << status.error_message();
	EXPECT_EQ(gate.counts().evicted, 2u);

	// The attackers leave: their places come free once the server has closed its side.
	for (int fd : sockets) ::close(fd);
	sockets.clear();
	int again = 0;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
	while (again < 3 && std::chrono::steady_clock::now() < deadline) again += connectFrom("127.0.0.2");
	EXPECT_EQ(again, 3);
	for (int fd : sockets) ::close(fd);
	gate.stop();
	server->Shutdown();
}

TEST(ReceiverReport, OneLinePerSensorWithNews) {
	receiver::ReceiverCounts before, now;
	before["A1"].frames = 10;
	before["A1"].bytes = 4341760;
	before["Idle"].frames = 5;
	now = before;
	now["A1"].frames = 40;
	now["A1"].bytes = 17367040;
	now["A1"].pixels = 30 * 1000;
	now["A1"].pixelsWithDepth = 30 * 750;
	now["B2"].refused = 2;
	now["B2"].lastRefusal = "velocityData is 0 bytes";
	now[receiver::refusedNameKey].refused = 1;
	now[receiver::refusedNameKey].lastRefusal = "name must be 1 to 64 ASCII letters and digits";
	auto lines = receiver::reportLines(before, now, 1.0);
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "requests refused under no sensor's name: 1 (last: name must be 1 to 64 ASCII letters and digits)");
	EXPECT_EQ(lines[1], "A1: 40 frames (30.0/s), 17.4 MB, depth on 75.0% of pixels, 0 refused");
	EXPECT_EQ(lines[2], "B2: 0 frames (0.0/s), 0.0 MB, depth on 0.0% of pixels, 2 refused (last: velocityData is 0 bytes)");
}
