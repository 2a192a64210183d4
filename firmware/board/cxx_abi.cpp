// The few entry points of the C++ ABI that ordinary C++ in a program of
// one's own needs from the runtime (board runtime, Thumb state).
extern "C" {

void* __dso_handle;
int __aeabi_atexit(void* object, void (*destructor)(void*), void* dso);
void __cxa_pure_virtual(void);

// A global object with a destructor registers it here as its constructor
// runs. main never returns, so no destructor ever runs: nothing is kept.
int __aeabi_atexit(void*, void (*)(void*), void*) {
  return 0;
}

// Only an object used while under construction or destruction can call a
// pure virtual function: a program fault. Stop here, where a debugger sees
// it, rather than run on through an empty slot.
void __cxa_pure_virtual(void) {
  for (;;) {
  }
}

}  // extern "C"
