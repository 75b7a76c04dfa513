#pragma once
// The reference receiver's service on 127.0.0.1 (a port the system picks), in this process:
// benchmarks of the transmit client send to it. Header only.
// Threads: made and destroyed on one thread; counts() from any thread.

#include "receiverservice.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <memory>
#include <string>

class LoopbackReceiver {
public:
	LoopbackReceiver() {
		grpc::ServerBuilder builder;
		builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
		builder.RegisterService(&service);
		server = builder.BuildAndStart();
	}
	~LoopbackReceiver() { server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1)); }
	LoopbackReceiver(const LoopbackReceiver&) = delete;
	LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

	std::string target() const { return "127.0.0.1:" + std::to_string(port); }
	// What the service counted of one sensor name (zeros for a name it never saw).
	receiver::SensorCounts counts(const std::string& name) const {
		auto all = service.counts();
		return all.count(name) ? all[name] : receiver::SensorCounts();
	}

private:
	receiver::ReceiverService service;
	std::unique_ptr<grpc::Server> server;
	int port = 0;
};
