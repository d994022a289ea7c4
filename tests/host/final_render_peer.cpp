/*
 * Runs a Python child over two pipes and trades one line out for one line back. The constructor
 * starts the child, call() writes and then blocks until a newline arrives, and the destructor ends
 * the child's input before it waits. Bytes read past a newline stay in pending_ for the next call,
 * so calls on one object must follow one another.
 */
#include "final_render_peer.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace max_test_host {

FinalRenderPeer::FinalRenderPeer(const std::string& halcyte, const std::string& project) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // If the child kept the write end of its own input, closing toChild_ would not give it end of
    // input and the destructor's waitpid would hang.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("K4PENTRAX_HALCYTE=" + halcyte);
    env.push_back("K4PENTRAX_PROJECT=" + project);
    std::vector<char*> envp;
    // Pointers are taken once env is complete, since a later push_back could move the strings.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string script = std::string(K4PENTRAX_PEER_DIR) + "/k4pentrax_max/final_render.py";
    std::string python = "python3", flag = "-B";
    char* argv[] = {python.data(), flag.data(), script.data(), nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this copy of the write end open, read would not report end of file after the child
    // exits.
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
}

FinalRenderPeer::~FinalRenderPeer() {
    if (toChild_ >= 0) close(toChild_);  // the child ends its session at end of input
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (fromChild_ >= 0) close(fromChild_);
}

std::string FinalRenderPeer::call(const std::string& text) {
    const std::string line = text + "\n";
    if (toChild_ < 0 || write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "state=failed\nerror=the module is gone";
    std::string answer;
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            break;
        }
        char buffer[4096];
        const ssize_t n = read(fromChild_, buffer, sizeof buffer);
        if (n <= 0) return "state=failed\nerror=the module is gone";
        pending_.append(buffer, static_cast<size_t>(n));
    }
    std::string decoded;
    for (size_t i = 0; i < answer.size(); ++i) {
        // Undoes the one-line escaping: backslash and n become a line break, and a backslash
        // before another character yields that character.
        if (answer[i] == '\\' && i + 1 < answer.size()) {
            decoded += answer[i + 1] == 'n' ? '\n' : answer[i + 1];
            ++i;
        } else
            decoded += answer[i];
    }
    return decoded;
}

}  // namespace max_test_host
