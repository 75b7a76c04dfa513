// The reference receiver's service in a real gRPC server: what it accepts, what it refuses,
// what it decodes and the files it writes.

#include "flatblocks.h"
#include "framedecoding.h"
#include "receiverreport.h"
#include "receiverservice.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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
		service = std::make_unique<receiver::ReceiverService>(directory);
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
	EXPECT_TRUE(files().empty()) << "a refused request wrote a file";
	// A name of 64 letters and digits is fine, and the service still serves.
	EXPECT_TRUE(call(frameRequest(std::string(64, 'z'))).ok());
	EXPECT_TRUE(call(frameRequest("VS0001")).ok());

	auto counts = service->counts();
	EXPECT_EQ(counts[receiver::refusedNameKey].refused, 7u);
	EXPECT_EQ(counts["VS0001"].refused, 4u);
	EXPECT_EQ(counts["VS0001"].frames, 1u);
	EXPECT_EQ(files().size(), 4u);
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
	EXPECT_EQ(lines[0], "requests with unusable names: 1 refused (name must be 1 to 64 ASCII letters and digits)");
	EXPECT_EQ(lines[1], "A1: 40 frames (30.0/s), 17.4 MB, depth on 75.0% of pixels, 0 refused");
	EXPECT_EQ(lines[2], "B2: 0 frames (0.0/s), 0.0 MB, depth on 0.0% of pixels, 2 refused (last: velocityData is 0 bytes)");
}
