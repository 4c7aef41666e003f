// Queue objects of the application and the protocol stack.
#pragma once

#include <cstdint>

enum {
  PT_MSGQ_OBJ_APP_MAIN = 0,
  PT_MSGQ_OBJ_PROT_TX = 4,
  PT_MSGQ_OBJ_COUNT = 7,
};
enum { PT_MSGQ_MODE_READ = 0, PT_MSGQ_MODE_READ_NB = 1, PT_MSGQ_MODE_WRITE = 2, PT_MSGQ_MODE_WRITE_NB = 3 };

int ptMsgQInitialize();
int ptMsgQOpen(int object, int mode, int both);
int ptMsgQClose(int id);
int ptMsgQSend(int id, const void* msg);
int ptMsgQReceive(int id, void* buf, int size);
