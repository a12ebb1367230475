// The objects the test plug-ins make, and their journal: every plug-in
// appends one line per call ("<plug-in> init", "<plug-in> create <type>
// <serial>", "<plug-in> destroy <type> <serial>", "<plug-in> shutdown", and
// the results of its registrations) to the file named by the environment
// variable KV_TEST_PLUGIN_JOURNAL.
#pragma once

#define KV_TEST_PLUGIN_JOURNAL_VARIABLE "KV_TEST_PLUGIN_JOURNAL"

struct KvTestPluginObject {
    char plugin[16];
    char type[16];
    int serial;
};
