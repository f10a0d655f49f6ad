#pragma once
// The GPU back-end's failure report: a ruled line, the operation's message,
// "DETAILS: " with the explanation of the device module's code, a ruled
// line. Returns the code.
int CudaErrorBox(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with the details line printed as an ordinary line.
int CudaErrorBoxPlainDetails(int code, const char* message);
