#pragma once

#include <string>

// Lines for standard output that the window's thread must not wait for. Standard output is
// unbuffered in the server and may be a pipe or a console that takes its time: a write and flush
// of one line on the window's thread once held it for 74 ms. The lines are written and flushed by
// a thread of their own, each as given and in the order given; the program's end writes what is
// left before it returns from exit().
namespace StdoutLines {

// Queues `line` (its newline included) and returns at once.
void Print(std::string line);

// Waits until every line queued before the call is written and flushed.
void Flush();

}
