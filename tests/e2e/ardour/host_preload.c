/* Preloaded into Ardour's programs beside the sanitizers' shared runtime (ardour_e2e.sh --preload).
 *
 * Ardour's programs are not built with the sanitizers, so their runtime starts at the first call
 * it intercepts: a malloc made by libgpg-error's constructor inside bindtextdomain(), which holds
 * the C library's message-catalogue lock for writing. On starting, the runtime looks up
 * swift_demangle with dlsym() and clears the miss with dlerror(), which translates its message
 * and so takes the same lock for reading: the lock's state is broken and Ardour's own
 * bindtextdomain() later waits on it forever. With the name defined here the lookup finds it and
 * no message is made. The runtime calls it only for Swift's mangled names ("_T..."), which no
 * library here has: it demangles nothing. */
char* swift_demangle(const char* name, unsigned long length, char* out, unsigned long* out_length,
                     unsigned flags) {
    (void)name;
    (void)length;
    (void)out;
    (void)out_length;
    (void)flags;
    return 0;
}
