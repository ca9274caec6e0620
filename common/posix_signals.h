// What the process set-up of a tool needs from the signal guard; private to
// the POSIX platform files.
#pragma once

// From now on interrupts stay held from a replacement's rename until
// release_interrupts, so that a tool's run ends as it succeeded.
void keep_interrupts_held_after_commit();
// Lets go of interrupts held: one that waited ends the process now.
void release_interrupts();
