// The prototype that lost the choice of the daemon's HTTP library (see compare.sh): libmicrohttpd
// serving GET /info/status from its internal epoll thread, with the per-address cap, a 60 s
// inactivity timeout and a 16 KiB memory pool per connection. Built by compare.sh only.

#include <microhttpd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
static const char status[] = "{\"status\":true}";
static const char notfound[] = "{\"error\":\"Not found\",\"status\":false}";
static struct MHD_Response *okResponse, *nfResponse;
static enum MHD_Result answer(void* cls, struct MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* data, size_t* size, void** state) {
    if (*state == NULL) {
        *state = (void*)1;
        return MHD_YES;
    }
    if (*size) {
        *size = 0;
        return MHD_YES;
    }
    if (strcmp(url, "/info/status") == 0)
        return MHD_queue_response(c, 200, okResponse);
    return MHD_queue_response(c, 404, nfResponse);
}
int main(void) {
    okResponse = MHD_create_response_from_buffer(strlen(status), (void*)status, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(okResponse, "Content-Type", "application/json");
    nfResponse = MHD_create_response_from_buffer(strlen(notfound), (void*)notfound, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(nfResponse, "Content-Type", "application/json");
    struct MHD_Daemon* d = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD, 0, NULL, NULL, answer, NULL, MHD_OPTION_CONNECTION_TIMEOUT,
        (unsigned)60, MHD_OPTION_CONNECTION_LIMIT, (unsigned)20000, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        (unsigned)64, MHD_OPTION_CONNECTION_MEMORY_LIMIT, (size_t)16384, MHD_OPTION_END);
    if (!d) {
        fprintf(stderr, "cannot start\n");
        return 1;
    }
    const union MHD_DaemonInfo* i = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
    printf("mhd prototype listening on 127.0.0.1:%u\n", i->port);
    fflush(stdout);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    sigprocmask(SIG_BLOCK, &s, NULL);
    int sig;
    sigwait(&s, &sig);
    MHD_stop_daemon(d);
    return 0;
}
