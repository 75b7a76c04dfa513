// quenloft-share: the textures that Quenloft shares with other programs on this machine.
//   quenloft-share list                       every sender: size, format, frames a second
//   quenloft-share dump NAME FILE.pfm         the newest frame as a PFM file (RGB floats)
//   quenloft-share watch NAME [--seconds N]   rate and a summary line once a second

#include "sharecommands.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace {
std::atomic<bool> interrupted{false};
}

int main(int argc, char** argv) {
	std::vector<std::string> arguments(argv + 1, argv + argc);
	quenloft::sharing::NamespaceChoice ns = quenloft::sharing::namespaceFromEnvironment();
	if (!ns.problem.empty()) std::cerr << "quenloft-share: " << ns.problem << "\n";
	// Ctrl-C ends a watch with its summary.
	std::signal(SIGINT, [](int) { interrupted = true; });
	std::signal(SIGTERM, [](int) { interrupted = true; });
	ShareCommandContext context{ns.name, &std::cout, &std::cerr, &interrupted};
	return runShareCommand(arguments, context);
}
