// What the other POSIX platform files need from the signal guard, which
// knows whether the process is a tool's; private to those files.
#pragma once

// From now on interrupts stay held from a replacement's rename until
// release_interrupts, so that a tool's run ends as it succeeded.
void keep_interrupts_held_after_commit();
// Lets go of interrupts held: one that waited ends the process now.
void release_interrupts();
// True in a tool's process, once keep_interrupts_held_after_commit was called.
bool is_tool_process();
