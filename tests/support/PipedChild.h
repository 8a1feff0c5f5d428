// A child process started with its standard input and output on pipes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

// Starts `args` (the program first) with this process's environment;
// `in` gets the end to write its input to, `out` the end to read its output
// from. The process id, or -1 when it could not be started (both ends are
// made either way and belong to the caller). The signals that end a session
// (SIGTERM, SIGINT, SIGHUP) start at their default in the child whatever
// this process was started with (nohup, a script's background job): a test
// that wants one ignored says so through a peer (nohup, a shell's trap).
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
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(input[0]);
  close(output[1]);
  in = input[1];
  out = output[0];
  return pid;
}
