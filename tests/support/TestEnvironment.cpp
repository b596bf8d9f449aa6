/*
 * Builds and tears down the per-test platform. The constructor makes a fresh home directory,
 * virtual time, a console, user defaults and a file system rooted at home, lets the simulated
 * device add its services, then installs the set. The destructor uninstalls it and deletes the
 * home.
 */
#include "tests/support/TestEnvironment.h"

#include "sim/Device.h"
#include "sim/LocationWorld.h"
#include "zarn/Value.h"
#include "zarn/platform/HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zarn::test {

// Binding to port zero lets the kernel pick a free loopback port, getsockname reads which one it
// picked, and closing the socket leaves nothing listening there.
int refusedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);  // nothing listens there now
    return ntohs(addr.sin_port);
}

TestEnvironment::TestEnvironment(long offset) {
    // mkdtemp rewrites the Xs in place, so the template must be a writable array.
    char templ[] = "/tmp/zarn-test-XXXXXX";
    const char* dir = mkdtemp(templ);
    home = dir ? dir : "/tmp";
    time = std::make_shared<platform::VirtualTimeSource>(dateWithTimeIntervalSince1970(kStart), offset);
    // ZARN_TEST_CONSOLE=1 shows the library's lines as a test runs, for debugging.
    console = std::make_shared<platform::RecordingConsole>(
        std::getenv("ZARN_TEST_CONSOLE") ? std::make_shared<platform::StdErrConsole>() : nullptr);
    userDefaults = std::make_shared<platform::MemoryUserDefaults>();
    fileSystem = std::make_shared<platform::PosixFileSystem>(home);
    device = std::make_shared<sim::Device>(time);
    platform::Services services;
    services.timeSource = time;
    services.console = console;
    services.userDefaults = userDefaults;
    services.fileSystem = fileSystem;
    platform::CurlHttpClient::Options offline;
    offline.dnsOverHttpsUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/dns-query";
    services.httpClient = std::make_shared<platform::CurlHttpClient>(offline);
    // The device adds to services before install, so its additions are part of the installed
    // platform.
    device->provide(services);
    location = device->location();
    platform::install(services);
    platform::markMainThread();
}

int TestEnvironment::consoleCount(const std::string& fragment) {
    int n = 0;
    // Counts lines, not occurrences: a line holding the fragment twice adds one.
    for (auto& l : console->lines())
        if (l.find(fragment) != std::string::npos)
            ++n;
    return n;
}

TestEnvironment::~TestEnvironment() {
    platform::uninstall();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(home, ec);
}

}  // namespace zarn::test
