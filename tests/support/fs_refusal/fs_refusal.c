// A stand-in, loaded with LD_PRELOAD, for a file system that offers neither
// the no-replace rename nor hard links (some FUSE file systems and the shared
// folders of some virtual machines behave so), below one folder only:
//
//   NERITH_TEST_FS_DIR     the folder
//   NERITH_TEST_FS_REFUSE  "renameat2" (renameat2 with RENAME_NOREPLACE
//                          answers EINVAL) or "renameat2,link" (link and
//                          linkat answer EPERM as well)
//
// Every other call, and every path outside the folder, goes to the library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int refuses(const char* call) {
  const char* list = getenv("NERITH_TEST_FS_REFUSE");
  if (!list) return 0;
  size_t n = strlen(call);
  for (const char* p = list; (p = strstr(p, call)) != NULL; p += n)
    if ((p == list || p[-1] == ',') && (p[n] == 0 || p[n] == ',')) return 1;
  return 0;
}

// Whether `path`, taken relative to `dirfd`, lies below the folder.
static int under(int dirfd, const char* path) {
  const char* dir = getenv("NERITH_TEST_FS_DIR");
  char root[PATH_MAX], abs[PATH_MAX], cwd[PATH_MAX];
  if (!dir || !*dir || !path || !realpath(dir, root)) return 0;
  if (path[0] == '/') {
    snprintf(abs, sizeof abs, "%s", path);
  } else {
    if (dirfd != AT_FDCWD || !getcwd(cwd, sizeof cwd)) return 0;
    snprintf(abs, sizeof abs, "%s/%s", cwd, path);
  }
  size_t n = strlen(root);
  return strncmp(abs, root, n) == 0 && (abs[n] == '/' || abs[n] == 0);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if ((flags & RENAME_NOREPLACE) && refuses("renameat2") && under(newdirfd, newpath)) {
    errno = EINVAL;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int link(const char* oldpath, const char* newpath) {
  if (refuses("link") && under(AT_FDCWD, newpath)) {
    errno = EPERM;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  return real(oldpath, newpath);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if (refuses("link") && under(newdirfd, newpath)) {
    errno = EPERM;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
