/* Test-only fault injection for real processes, loaded with LD_PRELOAD: fails one chosen
 * file operation the way a failing disk would, so a test can show what the programs leave
 * behind and say. Nothing in the programs knows about it.
 *
 *   VORN_FAULT=OPERATION:N   the Nth matching call fails (counted from 1)
 *     write    a write to the file fails (EIO)
 *     flush    a flush of the file to its device fails (EIO)
 *     rename   a rename onto the file fails (EIO)
 *     full     the disk fills: the Nth write stores half its bytes, every later one fails
 *              (ENOSPC)
 *     kill     the process is killed (SIGKILL) at the Nth flush of the file, before it
 *              reaches the device: a crash in the middle of a write
 *   VORN_FAULT_FILE=NAME     the file's base name; a trailing '*' matches any ending
 *
 * The contract is the two variables: another platform's test build can honour them in its
 * own file layer. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum operation { op_none, op_write, op_flush, op_rename, op_full, op_kill };

static enum operation chosen = op_none;
static long chosen_call = 0;
static const char* chosen_file = NULL;
static long calls = 0;
static int disk_full = 0;
static int configured = 0;

static void configure(void) {
    if (configured) return;
    configured = 1;
    const char* fault = getenv("VORN_FAULT");
    chosen_file = getenv("VORN_FAULT_FILE");
    if (fault == NULL || chosen_file == NULL) return;
    const char* colon = strchr(fault, ':');
    if (colon == NULL) return;
    size_t length = (size_t)(colon - fault);
    if (length == 5 && strncmp(fault, "write", 5) == 0) chosen = op_write;
    if (length == 5 && strncmp(fault, "flush", 5) == 0) chosen = op_flush;
    if (length == 6 && strncmp(fault, "rename", 6) == 0) chosen = op_rename;
    if (length == 4 && strncmp(fault, "full", 4) == 0) chosen = op_full;
    if (length == 4 && strncmp(fault, "kill", 4) == 0) chosen = op_kill;
    chosen_call = strtol(colon + 1, NULL, 10);
}

static int name_matches(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    size_t length = strlen(chosen_file);
    if (length > 0 && chosen_file[length - 1] == '*') {
        return strncmp(name, chosen_file, length - 1) == 0;
    }
    return strcmp(name, chosen_file) == 0;
}

static int descriptor_matches(int descriptor) {
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    return name_matches(path);
}

/* Whether this call of `operation` on a matching file is the one that fails. */
static int fails_now(enum operation operation) {
    configure();
    if (chosen != operation) return 0;
    return ++calls == chosen_call;
}

typedef ssize_t (*pwrite_function)(int, const void*, size_t, off_t);
typedef ssize_t (*write_function)(int, const void*, size_t);
typedef int (*flush_function)(int);
typedef int (*rename_function)(const char*, const char*);

static void* next_function(const char* name) {
    void* function = dlsym(RTLD_NEXT, name);
    if (function == NULL) abort();
    return function;
}

/* How many of `count` bytes a write to `descriptor` may store: `count`, fewer when the disk
 * fills during it, or -1 with errno set when it fails. */
static ssize_t allowed_bytes(int descriptor, size_t count) {
    configure();
    if ((chosen != op_write && chosen != op_full) || !descriptor_matches(descriptor)) {
        return (ssize_t)count;
    }
    if (disk_full) {
        errno = ENOSPC;
        return -1;
    }
    if (!fails_now(chosen)) return (ssize_t)count;
    if (chosen == op_write) {
        errno = EIO;
        return -1;
    }
    disk_full = 1;
    if (count < 2) {
        errno = ENOSPC;
        return -1;
    }
    return (ssize_t)(count / 2);
}

ssize_t pwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
    static pwrite_function next = NULL;
    if (next == NULL) next = (pwrite_function)next_function("pwrite");
    ssize_t allowed = allowed_bytes(descriptor, count);
    return allowed < 0 ? -1 : next(descriptor, buffer, (size_t)allowed, offset);
}

ssize_t pwrite64(int descriptor, const void* buffer, size_t count, off_t offset) {
    return pwrite(descriptor, buffer, count, offset);
}

ssize_t write(int descriptor, const void* buffer, size_t count) {
    static write_function next = NULL;
    if (next == NULL) next = (write_function)next_function("write");
    ssize_t allowed = allowed_bytes(descriptor, count);
    return allowed < 0 ? -1 : next(descriptor, buffer, (size_t)allowed);
}

static int faulty_flush(int descriptor, const char* name) {
    flush_function next = (flush_function)next_function(name);
    configure();
    if (chosen == op_flush && descriptor_matches(descriptor) && fails_now(op_flush)) {
        errno = EIO;
        return -1;
    }
    if (chosen == op_kill && descriptor_matches(descriptor) && fails_now(op_kill)) {
        kill(getpid(), SIGKILL);
    }
    return next(descriptor);
}

int fsync(int descriptor) {
    return faulty_flush(descriptor, "fsync");
}

int fdatasync(int descriptor) {
    return faulty_flush(descriptor, "fdatasync");
}

int rename(const char* source, const char* target) {
    static rename_function next = NULL;
    if (next == NULL) next = (rename_function)next_function("rename");
    configure();
    if (chosen == op_rename && name_matches(target) && fails_now(op_rename)) {
        errno = EIO;
        return -1;
    }
    return next(source, target);
}
