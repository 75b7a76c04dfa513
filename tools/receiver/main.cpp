// quenloft-receiver [--listen HOST:PORT] [--save DIR]
// The reference receiver of the station's transmit protocol: serves Resource/SendData,
// decodes every sensor's depth and flow, prints once a second what arrives, and with --save
// writes every frame's depth (16-bit PNG, millimetres) and flow (Middlebury .flo) into DIR.

#include "connectiongate.h"
#include "receiverlimits.h"
#include "receiverreport.h"
#include "receiverservice.h"
#include "transmitformat.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace transmit = Brasswick::QuenloftTransmit;

const char* usage =
	"usage: quenloft-receiver [--listen HOST:PORT] [--save DIR]\n"
	"  --listen HOST:PORT  address to serve on (default 127.0.0.1:50051; port 0: any free port)\n"
	"  --save DIR          write every frame as DIR/NAME-NNNNNN-depth.png (16-bit, millimetres)\n"
	"                      and DIR/NAME-NNNNNN-flow.flo (Middlebury flow, pixels per frame)\n"
	"Prints once a second, per sensor: frames, rate, megabytes, share of pixels with depth,\n"
	"requests refused. Ctrl-C or SIGTERM stops it.";

// The defaults hold for whatever the command line leaves out; an empty saveDirectory means that
// nothing is saved.
struct Options {
	std::string listen = transmit::defaultTarget;
	std::string saveDirectory;
};

// Walks the arguments as pairs of option and value, and stops at the first mistake with a message
// in error. An option given twice keeps its last value. On false, options may already hold values
// from earlier pairs, so the caller must not go on with it.
bool parseArguments(const std::vector<std::string>& arguments, Options& options, std::string& error) {
	for (size_t i = 0; i < arguments.size(); ++i) {
		const std::string& argument = arguments[i];
		if (argument != "--listen" && argument != "--save") {
			error = "unknown argument \"" + argument + "\"";
			return false;
		}
		if (i + 1 == arguments.size()) {
			error = argument + " needs a value";
			return false;
		}
		// Takes the next argument as the value whatever it looks like, and moves i past it:
		// "--save --listen" names a folder called "--listen".
		const std::string& value = arguments[++i];
		if (argument == "--listen") {
			// Only checked here; main parses the text again when it needs host and port apart. The
			// true lets port 0 through, which asks for any free port.
			if (!transmit::parseHostPort(value, true)) {
				error = "--listen \"" + value + "\" is not HOST:PORT (such as 127.0.0.1:50051 or 0.0.0.0:50051)";
				return false;
			}
			options.listen = value;
		} else {
			if (value.empty()) {
				error = "--save needs a folder";
				return false;
			}
			options.saveDirectory = value;
		}
	}
	return true;
}

// std::endl flushes each line, so a program reading through a pipe sees it at once.
void printLine(const std::string& line) {
	std::cout << "quenloft-receiver: " << line << std::endl;
}

} // namespace

// Sets up in a fixed order: folder, signal mask, listening gate, service, gRPC server, and only
// then the gate's start with that server. The main thread then does nothing but wait for a signal
// and report. Returns 2 for a wrong command line, 1 when something cannot be set up and 0 after a
// stop by signal.
int main(int argc, char** argv) {
	std::vector<std::string> arguments(argv + 1, argv + argc);
	// Help counts only as the sole argument; next to others it is refused as unknown.
	if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
		std::cout << usage << "\n";
		return 0;
	}
	Options options;
	std::string error;
	if (!parseArguments(arguments, options, error)) {
		std::cerr << "quenloft-receiver: " << error << "\n" << usage << "\n";
		return 2;
	}
	if (!options.saveDirectory.empty()) {
		std::error_code failure;
		std::filesystem::create_directories(options.saveDirectory, failure);
		// The error code alone does not decide: the path must also turn out to be a folder. The
		// message adds the system's reason only when there is one.
		if (failure || !std::filesystem::is_directory(options.saveDirectory)) {
			std::cerr << "quenloft-receiver: cannot use \"" << options.saveDirectory << "\" as the folder for --save"
					  << (failure ? ": " + failure.message() : std::string()) << "\n";
			return 1;
		}
	}

	// The signals are taken by sigtimedwait below: blocked here, before gRPC starts its
	// threads, so that they inherit the mask and none of them is interrupted.
	sigset_t stopSignals;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGINT);
	sigaddset(&stopSignals, SIGTERM);
	// The mask stays until the program ends. A Ctrl-C during start-up waits for the first
	// sigtimedwait, and a second one during the shutdown does not cut it short.
	pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

	// The gate listens and accepts (without SO_REUSEPORT: a second receiver on the same port
	// fails instead of sharing the port's calls with this one), and hands gRPC the connections
	// it keeps.
	const receiver::ReceiverLimits limits;
	receiver::ConnectionGate gate({limits.maxConnections, limits.maxConnectionsPerPeer});
	std::optional<transmit::HostPort> listen = transmit::parseHostPort(options.listen, true);
	std::string listenError;
	if (!listen || !gate.listen(listen->host, listen->port, listenError)) {
		std::cerr << "quenloft-receiver: cannot listen on " << options.listen
				  << " (is another receiver or server using it?)" << (listenError.empty() ? "" : ": " + listenError) << "\n";
		return 1;
	}
	receiver::ReceiverService service(options.saveDirectory, receiver::defaultForgetAfter, size_t(limits.maxMessageBytes));
	grpc::ServerBuilder builder;
	receiver::applyReceiverLimits(builder, limits);
	builder.RegisterService(&service);
	// The server is declared after the service and the gate, so it is destroyed before them and
	// never outlives the service it calls.
	std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
	if (!server) {
		std::cerr << "quenloft-receiver: cannot start the gRPC server\n";
		return 1;
	}
	gate.start(server.get());
	// Uses the gate's port instead of the one asked for, which may be 0.
	std::string address = listen->host + ":" + std::to_string(gate.port());
	printLine("listening on " + address +
		(options.saveDirectory.empty() ? std::string() : ", saving frames into " + options.saveDirectory));

	using Clock = std::chrono::steady_clock;
	// Starts empty, so the first report covers everything since the start.
	receiver::ReceiverCounts before;
	uint64_t connectionsRefusedBefore = 0, connectionsEvictedBefore = 0;
	Clock::time_point reported = Clock::now();
	for (;;) {
		timespec second{1, 0};
		// Returns the signal's number, or -1 when the second has passed or the wait was
		// interrupted; both of the latter go on to the time check.
		int signal = sigtimedwait(&stopSignals, nullptr, &second);
		if (signal == SIGINT || signal == SIGTERM) break;
		Clock::time_point now = Clock::now();
		// Skips the report after a wait cut short, and leaves reported alone so that no time is
		// lost: interrupted at 0.4 s, the next full wait ends near 1.4 s and the rates are
		// computed over 1.4 s. The 10 ms of slack keep a slightly early wake-up from skipping a
		// report.
		if (now - reported < std::chrono::milliseconds(990)) continue;
		receiver::ReceiverCounts counts = service.counts();
		for (const std::string& line : receiver::reportLines(before, counts, std::chrono::duration<double>(now - reported).count()))
			printLine(line);
		before = std::move(counts);
		receiver::ConnectionGate::Counts connections = gate.counts();
		// Printed only when a total has moved. With 7 refused before and 10 now, the line says 3
		// since the last line and 10 in all; the evicted figure is the running total.
		if (connections.refused != connectionsRefusedBefore || connections.evicted != connectionsEvictedBefore) {
			printLine("connections refused: " + std::to_string(connections.refused - connectionsRefusedBefore) +
				" since the last line, " + std::to_string(connections.refused) + " in all, " +
				std::to_string(connections.evicted) + " shut to make room for peers holding fewer (" +
				std::to_string(connections.open) + " open; last refused: " + connections.lastRefusal + ")");
			connectionsRefusedBefore = connections.refused;
			connectionsEvictedBefore = connections.evicted;
		}
		// Takes the time read before printing, so the time spent on output belongs to the next
		// interval.
		reported = now;
	}

	// No new connections; calls still running get a moment to finish, then are cancelled.
	gate.stop();
	server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
	// Read after Shutdown, so that calls which finished in the last second are in the totals.
	for (const auto& [name, counts] : service.counts()) {
		if (name == receiver::refusedNameKey) {
			printLine("requests refused under no sensor's name: " + std::to_string(counts.refused));
		} else {
			printLine(name + ": " + std::to_string(counts.frames) + " frames in all, " + std::to_string(counts.refused) +
				" refused" + (counts.unsaved ? ", " + std::to_string(counts.unsaved) + " not saved" : std::string()));
		}
	}
	printLine("stopped");
	return 0;
}
