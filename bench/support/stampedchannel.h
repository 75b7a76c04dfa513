#pragma once
// A client channel that reports, for every call, the request as it is about to be sent and the
// call's end: benchmarks of the transmit client measure from these when a posted payload was
// taken and how long the worker stayed busy. Header only.
// Thread: the hooks run on gRPC's threads (the client's worker); they must be thread-safe.

#include "Brasswick.QuenloftTransmit.grpc.pb.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/client_interceptor.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace stampedchannel {

struct Hooks {
	std::function<void(const Brasswick::QuenloftTransmit::DataRequest&)> requestSending;   // before the message goes out
	std::function<void()> callEnded;                                     // after the status came back
};

class CallStartInterceptor : public grpc::experimental::Interceptor {
public:
	explicit CallStartInterceptor(const Hooks& hooks) : hooks(hooks) {}
	void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
		using Point = grpc::experimental::InterceptionHookPoints;
		if (hooks.requestSending && methods->QueryInterceptionHookPoint(Point::PRE_SEND_MESSAGE)) {
			auto* request = static_cast<const Brasswick::QuenloftTransmit::DataRequest*>(methods->GetSendMessage());
			if (request) hooks.requestSending(*request);
		}
		if (hooks.callEnded && methods->QueryInterceptionHookPoint(Point::POST_RECV_STATUS)) hooks.callEnded();
		methods->Proceed();
	}

private:
	const Hooks& hooks;
};

class CallStartFactory : public grpc::experimental::ClientInterceptorFactoryInterface {
public:
	explicit CallStartFactory(Hooks hooks) : hooks(std::move(hooks)) {}
	grpc::experimental::Interceptor* CreateClientInterceptor(grpc::experimental::ClientRpcInfo*) override {
		return new CallStartInterceptor(hooks);
	}

private:
	Hooks hooks;
};

// An insecure channel to target whose calls run the hooks.
inline std::shared_ptr<grpc::Channel> stampedChannel(const std::string& target, Hooks hooks) {
	std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> factories;
	factories.push_back(std::make_unique<CallStartFactory>(std::move(hooks)));
	return grpc::experimental::CreateCustomChannelWithInterceptors(target, grpc::InsecureChannelCredentials(),
		grpc::ChannelArguments(), std::move(factories));
}

} // namespace stampedchannel
