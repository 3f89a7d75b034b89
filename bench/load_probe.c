// Preloaded into a web-view program: records when its first page has finished loading, counted
// from the program's start, then confirms that the page's script has mounted the app, records
// the memory used up to then, and ends the program.
//
// Environment:
//   BENCH_PROBE_OUT      file to write the key=value results to (required)
//   BENCH_PROBE_T0_US    wall-clock microseconds taken just before exec; without it, the
//                        kernel's process start time (10 ms resolution) is used
//   BENCH_PROBE_TIMEOUT  seconds after which the program is ended by SIGALRM (default 30)
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

// How long to keep asking whether the app has mounted after the load has finished, and how often.
#define MOUNT_CHECK_LIMIT_MS 10000
#define MOUNT_CHECK_INTERVAL_MS 2
#define MAX_DESCENDANTS 64

static double start_us;  // the program's start, on the CLOCK_REALTIME scale
static double load_uri_ms = -1;
static volatile sig_atomic_t last_load_event = -1;
static double finished_ms = -1;
static gint64 mount_deadline_us;
static int mount_checks;
static char mount_check_error[160];
static char page_files[1024];
static gboolean hooked;
static char out_path[4096];

static double realtime_us(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

// The kernel's start time of this process, converted to the CLOCK_REALTIME scale.
static double kernel_start_us(void) {
    char buffer[4096];
    FILE* file = fopen("/proc/self/stat", "r");
    if (file == NULL) {
        return realtime_us();
    }
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[n] = '\0';
    // The command name may hold spaces; fields are counted from after its closing parenthesis.
    char* p = strrchr(buffer, ')');
    unsigned long long ticks = 0;
    for (int field = 2; p != NULL && field < 22; ++field) {
        p = strchr(p + 1, ' ');
    }
    if (p == NULL || sscanf(p + 1, "%llu", &ticks) != 1) {
        return realtime_us();
    }
    struct timespec boot;
    clock_gettime(CLOCK_BOOTTIME, &boot);
    double since_boot_us = (double)boot.tv_sec * 1e6 + (double)boot.tv_nsec / 1e3;
    double started_since_boot_us = (double)ticks * 1e6 / (double)sysconf(_SC_CLK_TCK);
    return realtime_us() - (since_boot_us - started_since_boot_us);
}

// Says how far the load got before the time ran out. snprintf of integers and strings does not
// allocate, so it is safe enough in a handler that ends the process.
static void on_alarm(int signal_number) {
    (void)signal_number;
    char text[160];
    int n = snprintf(text, sizeof text,
                     "load_probe: timed out; load_uri called: %s, last load event: %d\n",
                     load_uri_ms >= 0 ? "yes" : "no", (int)last_load_event);
    if (n > 0) {
        ssize_t written = write(STDERR_FILENO, text, (size_t)n);
        (void)written;
    }
    _exit(124);
}

__attribute__((constructor)) static void probe_init(void) {
    const char* t0 = getenv("BENCH_PROBE_T0_US");
    start_us = t0 != NULL && *t0 != '\0' ? strtod(t0, NULL) : kernel_start_us();
    const char* out = getenv("BENCH_PROBE_OUT");
    snprintf(out_path, sizeof out_path, "%s", out != NULL ? out : "");
    const char* timeout = getenv("BENCH_PROBE_TIMEOUT");
    signal(SIGALRM, on_alarm);
    alarm(timeout != NULL && atoi(timeout) > 0 ? (unsigned)atoi(timeout) : 30u);
    // The web view's helper processes must run unprobed, as they would without the probe.
    unsetenv("LD_PRELOAD");
    unsetenv("BENCH_PROBE_T0_US");
    unsetenv("BENCH_PROBE_TIMEOUT");
    unsetenv("BENCH_PROBE_OUT");
}

// A "Vm…:" figure in kB from /proc/<pid>/status, or 0.
static long status_kb(pid_t pid, const char* key) {
    char path[64];
    char line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return 0;
    }
    size_t key_length = strlen(key);
    long kb = 0;
    while (fgets(line, sizeof line, file) != NULL) {
        if (strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
            kb = strtol(line + key_length + 1, NULL, 10);
            break;
        }
    }
    fclose(file);
    return kb;
}

static pid_t parent_of(pid_t pid) {
    char path[64];
    char buffer[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return 0;
    }
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[n] = '\0';
    char* p = strrchr(buffer, ')');
    int parent = 0;
    char state = 0;
    if (p == NULL || sscanf(p + 1, " %c %d", &state, &parent) != 2) {
        return 0;
    }
    return (pid_t)parent;
}

// Every process descended from this one (the web and network processes), by walking /proc.
static int find_descendants(pid_t* out, int capacity) {
    pid_t pids[4096];
    pid_t parents[4096];
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == NULL) {
        return 0;
    }
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL && count < 4096) {
        char* end;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        pids[count] = (pid_t)pid;
        parents[count] = parent_of((pid_t)pid);
        ++count;
    }
    closedir(proc);
    int found = 0;
    out[found++] = getpid();
    // Breadth first: each round adds the children of the processes already found.
    for (int next = 0; next < found; ++next) {
        for (int i = 0; i < count && found < capacity; ++i) {
            if (parents[i] == out[next]) {
                out[found++] = pids[i];
            }
        }
    }
    // The first entry is this process itself, which the caller does not want.
    memmove(out, out + 1, sizeof(pid_t) * (size_t)(found - 1));
    return found - 1;
}

// Writes the results and ends the program, with its helper processes.
_Noreturn static void finish(const char* status, double mounted_ms) {
    pid_t children[MAX_DESCENDANTS];
    int n = find_descendants(children, MAX_DESCENDANTS);
    long children_rss = 0;
    long children_hwm = 0;
    for (int i = 0; i < n; ++i) {
        children_rss += status_kb(children[i], "VmRSS");
        children_hwm += status_kb(children[i], "VmHWM");
    }
    if (out_path[0] != '\0') {
        // Written beside and renamed, so that a reader never sees half of it.
        char temp_path[sizeof out_path + 8];
        snprintf(temp_path, sizeof temp_path, "%s.part", out_path);
        FILE* out = fopen(temp_path, "w");
        if (out != NULL) {
            fprintf(out, "status=%s\n", status);
            fprintf(out, "load_uri_ms=%.3f\n", load_uri_ms);
            fprintf(out, "load_finished_ms=%.3f\n", finished_ms);
            fprintf(out, "mounted_ms=%.3f\n", mounted_ms);
            fprintf(out, "mount_checks=%d\n", mount_checks);
            fprintf(out, "mount_check_error=%s\n", mount_check_error);
            fprintf(out, "page_files=%s\n", page_files);
            fprintf(out, "ui_hwm_kb=%ld\n", status_kb(getpid(), "VmHWM"));
            fprintf(out, "ui_rss_kb=%ld\n", status_kb(getpid(), "VmRSS"));
            fprintf(out, "children=%d\n", n);
            fprintf(out, "children_rss_kb=%ld\n", children_rss);
            fprintf(out, "children_hwm_kb=%ld\n", children_hwm);
            fprintf(out, "children_pids=");
            for (int i = 0; i < n; ++i) {
                fprintf(out, "%s%d", i == 0 ? "" : " ", (int)children[i]);
            }
            fprintf(out, "\n");
            if (fclose(out) == 0) {
                rename(temp_path, out_path);
            }
        }
    }
    // The helper processes would otherwise linger into the next measured run.
    for (int i = 0; i < n; ++i) {
        kill(children[i], SIGKILL);
    }
    _exit(strcmp(status, "ok") == 0 ? 0 : 3);
}

static double elapsed_ms(void) {
    return (realtime_us() - start_us) / 1e3;
}

static gboolean check_mounted(gpointer view);

static void on_mount_answer(GObject* view, GAsyncResult* result, gpointer data) {
    (void)data;
    GError* error = NULL;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    double now_ms = elapsed_ms();
    char* files = value != NULL && jsc_value_is_string(value) ? jsc_value_to_string(value) : NULL;
    if (value != NULL) {
        g_object_unref(value);
    }
    if (error != NULL) {
        snprintf(mount_check_error, sizeof mount_check_error, "%s", error->message);
        g_error_free(error);
    }
    if (files != NULL && files[0] != '\0') {
        snprintf(page_files, sizeof page_files, "%s", files);
        g_free(files);
        finish("ok", now_ms);
    }
    g_free(files);
    if (g_get_monotonic_time() > mount_deadline_us) {
        finish("app-not-mounted", -1);
    }
    g_timeout_add(MOUNT_CHECK_INTERVAL_MS, check_mounted, view);
}

// Answers "" until the app has mounted, then the paths of the page's scripts and style sheets,
// which name their build (the file names carry content hashes).
static gboolean check_mounted(gpointer view) {
    static const char script[] =
        "(() => { const app = document.querySelector('#app');"
        " if (app === null || app.children.length === 0) return '';"
        " return Array.from(document.querySelectorAll('script[src], link[rel=stylesheet]'),"
        " (e) => new URL(e.src || e.href).pathname).join(' '); })()";
    ++mount_checks;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, NULL, NULL, NULL,
                                        on_mount_answer, NULL);
    return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    last_load_event = (sig_atomic_t)event;
    if (event != WEBKIT_LOAD_FINISHED || finished_ms >= 0) {
        return;
    }
    finished_ms = elapsed_ms();
    mount_deadline_us = g_get_monotonic_time() + (gint64)MOUNT_CHECK_LIMIT_MS * 1000;
    check_mounted(view);
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer data) {
    (void)view;
    (void)event;
    (void)data;
    fprintf(stderr, "load_probe: loading %s failed: %s\n", uri, error->message);
    finish("load-failed", -1);
    return FALSE;
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
    static void (*real)(WebKitWebView*, const gchar*);
    if (real == NULL) {
        *(void**)&real = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
        if (real == NULL) {
            fprintf(stderr, "load_probe: webkit_web_view_load_uri not found: %s\n", dlerror());
            _exit(4);
        }
    }
    // Only the program's first page is measured.
    if (!hooked) {
        hooked = TRUE;
        load_uri_ms = elapsed_ms();
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
    }
    real(view, uri);
}
