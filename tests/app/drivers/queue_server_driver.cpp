// Serves the render queue with a stand-in job runner that echoes its arguments,
// so the line protocol can be driven over real pipes without rendering.
//   job argument "exit=N": the job returns N
//   job argument "throw=TEXT": the job throws std::runtime_error(TEXT)
//   job argument "throw-int": the job throws an int
#include "app/queue_server.h"

#include <cstdio>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    std::string programPath = argc > 1 ? argv[1] : "/opt/halcyte/bin/halcyte";
    auto runner = [](int jobArgc, char** jobArgv) -> int {
        std::printf("JOB argc=%d\n", jobArgc);
        for (int i = 0; i < jobArgc; ++i) std::printf("ARG [%s]\n", jobArgv[i]);
        std::fflush(stdout);
        for (int i = 2; i < jobArgc; ++i) {
            std::string word = jobArgv[i];
            if (word.rfind("exit=", 0) == 0) return std::stoi(word.substr(5));
            if (word.rfind("throw=", 0) == 0) throw std::runtime_error(word.substr(6));
            if (word == "throw-int") throw 42;
        }
        return 0;
    };
    return serveRenderQueue(programPath, runner);
}
