// The shell's command table: MaintCmd rows placed in the linker section
// cmd_maint by their own definitions (MAINT_CMD), looked up by name or
// unique prefix, run as ";"-separated lists, listed by help and completed
// by Tab. A module adds a command by defining its row in its own file:
//
//   MAINT_CMD(9, ping, mnt_Ping, "ipaddress              - Send ICMP ...\r\n", "");
//
// The number is the row's place in the listing (help, completion); the
// section's order is not relied on. The console is a static library: a
// row is linked when its file is, so a row sits in the file of its handler
// and that file holds something the program calls (as every row's file
// does now); console_tests checks every row is there.
#pragma once

#include "console/par.h"

using MaintHandler = void (*)(ParArgs* a);
using MaintCompleter = int (*)(ParConsole* ctx, int argc, char** argv, char last, int capacity, char** list);

struct MaintCmd {
  const char* name;
  int32_t maxargs;     // -1 in every row; not consulted
  int32_t repeatable;  // -1 in every row; not consulted
  MaintHandler handler;
  const char* usage;
  const char* help;
  MaintCompleter complete;
  int32_t order;       // listing place
};

#define MAINT_CMD(place, cmdname, fn, usage_text, help_text)                                          \
  MaintCmd __maint_cmd_##cmdname __attribute__((section("cmd_maint"), used, retain,                   \
                                                aligned(alignof(MaintCmd)))) = {#cmdname, -1, -1, fn, \
                                                                                usage_text, help_text, \
                                                                                nullptr, place}

extern "C" MaintCmd __start_cmd_maint[];
extern "C" MaintCmd __stop_cmd_maint[];

// Puts the rows in their listing order (once, before the shell reads them).
void cmd_table_sort();

MaintCmd* find_cmd(ParConsole* ctx, const char* word);
// -1 when the last part of the line named no command (and no later part
// did), else the number of commands run.
int run_command(ParConsole* ctx, ParArgs* a);
int parse_line(ParConsole* ctx, char* line, char** argv);
void process_macros(const char* in, char* out);
int had_ctrlc(ParConsole* ctx);
void help_command(ParConsole* ctx, const char* name);
int make_argv(char* s, int capacity, char** argv);
int complete_cmdv(ParConsole* ctx, int argc, char** argv, char last, int capacity, char** list);
int find_common_prefix(char** list);
// Prints the names on the context's output channel in lines that each begin
// with "\n\r" and the leader, the separator between names, a new line
// before a name that would reach column linemax; then "\n\r".
void print_argv(ParConsole* ctx, const char* leader, const char* sep, int linemax, char* const argv[]);
// Tab at the end of buf: 1 when handled (*np and *colp moved by what was added).
int cmd_auto_complete(ParConsole* ctx, char* buf, int* np, int* colp);
