// A child process started with its standard input and output on pipes.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

// Starts `args` (the program first) with this process's environment;
// `in` gets the end to write its input to, `out` the end to read its output
// from. The process id, or -1 when it could not be started (both ends are
// made either way and belong to the caller).
inline pid_t fnSpawnPiped(const std::vector<std::string>& args, int& in, int& out) {
  int input[2], output[2];
  if (pipe(input) != 0) throw std::runtime_error("pipe");
  if (pipe(output) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  in = input[1];
  out = output[0];
  return pid;
}
