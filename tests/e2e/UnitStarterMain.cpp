// lvs-e2e-unit-starter: starts an installed Type=notify service below a scratch root as
// systemd starts it, for the end-to-end tests' stand-in of systemctl.
//
//   lvs-e2e-unit-starter <root> <unit file> <port> <pid file> <output file>
//
// Runs the unit's ExecStart= command line as it stands, its executable taken below <root>,
// in a session of its own, with standard output and error appended to <output file>. What
// systemd hands the service comes from the test in the same ways: the folders of the unit's
// RuntimeDirectory= and LogsDirectory=, made below <root> and named in RUNTIME_DIRECTORY and
// LOGS_DIRECTORY; the API's listening sockets, as the daemon's socket units pass them (http
// on 127.0.0.1:<port>, tls on a port the system picks); and NOTIFY_SOCKET. Writes the
// service's process id to <pid file> and exits 0 once the service reports READY=1, or 1,
// saying why, when it ends or does not report in time; the service then is killed.

#include "lumivane/support/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumivane::support::UniqueFd;

// Generous: the machine running the tests may be loaded. systemd's own default is 90 s.
constexpr auto startTimeout = std::chrono::seconds(60);

// The [Service] section's settings, each key with every value given to it.
std::expected<std::map<std::string, std::vector<std::string>>, std::string>
readServiceSection(const fs::path& unitFile) {
    std::ifstream unit(unitFile);
    if (!unit) {
        return std::unexpected("cannot read " + unitFile.string());
    }
    std::map<std::string, std::vector<std::string>> settings;
    std::string section;
    for (std::string line; std::getline(unit, line);) {
        if (line.empty() || line.starts_with('#') || line.starts_with(';')) {
            continue;
        }
        if (line.starts_with('[')) {
            section = line;
            continue;
        }
        const auto equals = line.find('=');
        if (section == "[Service]" && equals != std::string::npos) {
            settings[line.substr(0, equals)].push_back(line.substr(equals + 1));
        }
    }
    return settings;
}

// ExecStart='s words: separated by blanks, quoted with "" or ''. What the stand-in does not
// know how systemd would read (prefixes, variables, specifiers, escapes) is refused rather
// than read otherwise.
std::expected<std::vector<std::string>, std::string> splitCommandLine(const std::string& line) {
    if (line.find_first_of("$%\\") != std::string::npos) {
        return std::unexpected("ExecStart= uses what this stand-in cannot expand: " + line);
    }
    std::vector<std::string> words;
    std::string word;
    bool inWord = false; // a quoted empty word is a word too
    char quote = 0;
    for (const char character : line) {
        if (quote != 0) {
            if (character == quote) {
                quote = 0;
            } else {
                word.push_back(character);
            }
        } else if (character == ' ' || character == '\t') {
            if (inWord) {
                words.push_back(std::exchange(word, std::string()));
            }
            inWord = false;
        } else {
            inWord = true;
            if (character == '"' || character == '\'') {
                quote = character;
            } else {
                word.push_back(character);
            }
        }
    }
    if (quote != 0) {
        return std::unexpected("ExecStart= has an unclosed quote: " + line);
    }
    if (inWord) {
        words.push_back(word);
    }
    if (words.empty() || !words.front().starts_with('/')) {
        return std::unexpected("ExecStart= must start with an absolute path: " + line);
    }
    return words;
}

std::expected<UniqueFd, std::string> listenOnLoopback(std::uint16_t port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int on = 1;
    if (!socket.valid() || ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
        return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                               std::strerror(errno));
    }
    return socket;
}

// A datagram socket in the abstract namespace, which passes each sender's credentials.
std::expected<UniqueFd, std::string> notifySocket(const std::string& name) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int on = 1;
    if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        return std::unexpected(std::string("cannot make the notification socket: ") + std::strerror(errno));
    }
    return socket;
}

// One notification, when it came from `sender` (NotifyAccess=main).
std::optional<std::string> receiveNotification(int socket, pid_t sender) {
    char text[4096];
    iovec part{text, sizeof text - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = ::recvmsg(socket, &message, MSG_DONTWAIT);
    if (length < 0) {
        return std::nullopt;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            if (credentials.pid == sender) {
                return std::string(text, static_cast<std::size_t>(length));
            }
        }
    }
    return std::nullopt;
}

bool reportsReady(const std::string& notification) {
    std::istringstream lines(notification);
    for (std::string line; std::getline(lines, line);) {
        if (line == "READY=1") {
            return true;
        }
    }
    return false;
}

std::string fileText(const fs::path& file) {
    std::ifstream stream(file);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

int failed(const std::string& message) {
    std::cerr << "lvs-e2e-unit-starter: " << message << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: lvs-e2e-unit-starter <root> <unit file> <port> <pid file> <output file>\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path unitFile = argv[2];
    const auto port = static_cast<std::uint16_t>(std::stoul(argv[3]));
    const fs::path pidFile = argv[4];
    const fs::path outputFile = argv[5];

    const auto settings = readServiceSection(unitFile);
    if (!settings) {
        return failed(settings.error());
    }
    const auto execStart = settings->find("ExecStart");
    if (execStart == settings->end() || execStart->second.size() != 1) {
        return failed("a Type=notify unit needs exactly one ExecStart=");
    }
    const auto command = splitCommandLine(execStart->second.front());
    if (!command) {
        return failed(command.error());
    }

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("LISTEN_") && !text.starts_with("NOTIFY_SOCKET=") &&
            !text.starts_with("RUNTIME_DIRECTORY=") && !text.starts_with("LOGS_DIRECTORY=")) {
            environment.emplace_back(text);
        }
    }
    const std::vector<std::tuple<std::string, fs::path, std::string>> folders{
        {"RuntimeDirectory", "run", "RUNTIME_DIRECTORY"},
        {"LogsDirectory", "var/log", "LOGS_DIRECTORY"},
    };
    for (const auto& [setting, base, variable] : folders) {
        if (const auto names = settings->find(setting); names != settings->end()) {
            const fs::path folder = root / base / names->second.front();
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
            environment.push_back(variable + "=" + folder.string());
        }
    }

    auto http = listenOnLoopback(port);
    auto tls = listenOnLoopback(0);
    if (!http || !tls) {
        return failed(http ? tls.error() : http.error());
    }
    const std::string notifyName = "lvs-e2e-unit-starter-" + std::to_string(::getpid());
    const auto notify = notifySocket(notifyName);
    if (!notify) {
        return failed(notify.error());
    }
    environment.insert(environment.end(),
                       {"LISTEN_FDS=2", "LISTEN_FDNAMES=http:tls", "NOTIFY_SOCKET=@" + notifyName});

    const std::string executable = (root / fs::path(command->front()).relative_path()).string();
    const pid_t service = ::fork();
    if (service < 0) {
        return failed(std::string("fork: ") + std::strerror(errno));
    }
    if (service == 0) {
        // This process has one thread: what it does between fork and exec is safe.
        ::setsid();
        const int output = ::open(outputFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        // Out of the way of descriptors 3 and 4 first, then into place (dup2 clears
        // close-on-exec).
        const int httpMoved = ::fcntl(http->get(), F_DUPFD_CLOEXEC, 100);
        const int tlsMoved = ::fcntl(tls->get(), F_DUPFD_CLOEXEC, 100);
        ::dup2(httpMoved, 3);
        ::dup2(tlsMoved, 4);
        environment.push_back("LISTEN_PID=" + std::to_string(::getpid()));
        std::vector<std::string> arguments = *command;
        arguments.front() = executable;
        std::vector<char*> argvOut;
        for (auto& argument : arguments) {
            argvOut.push_back(argument.data());
        }
        argvOut.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        ::execve(executable.c_str(), argvOut.data(), envp.data());
        std::cerr << "Failed to execute " << executable << ": " << std::strerror(errno) << '\n';
        ::_exit(203); // systemd's status for a failed exec
    }
    std::ofstream(pidFile) << service << '\n';

    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{notify->get(), POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0) {
            const auto notification = receiveNotification(notify->get(), service);
            if (notification && reportsReady(*notification)) {
                return 0;
            }
        }
        int status = 0;
        if (::waitpid(service, &status, WNOHANG) == service) {
            std::cerr << fileText(outputFile);
            return failed("Job for " + unitFile.filename().string() +
                          " failed because the control process exited with error code.");
        }
    }
    ::kill(service, SIGKILL);
    ::waitpid(service, nullptr, 0);
    std::cerr << fileText(outputFile);
    return failed("Job for " + unitFile.filename().string() + " failed because a timeout was exceeded.");
}
