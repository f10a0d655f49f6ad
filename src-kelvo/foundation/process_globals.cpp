/*
 * Gives the shared process values their single definition and start-up defaults.
 */
#include "foundation/process_globals.h"

int g_nNode = 0;
int g_nSize = 1;
char g_szLogFileName[4096] = "Kelvo.log";
