// Launches a program and times, from the launch, its first top-level window mapped on the X server and the
// moment the screen shows what the caller describes (a few pixels and their colours), then ends the program.
// The X server's own events give the map; the pixels are read back every 2 ms, which is what a user sees.
//
// Usage: startup_watch [--min-width N] [--paint X,Y,RRGGBB[,TOL] ...] [--timeout S] -- program [args...]
// Prints "mapped-ms M painted-ms P" (painted-ms is "-" without --paint); exit 1 when a step never happens.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Point {
    int x, y;
    int r, g, b, tolerance;
};

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool parse_point(const char* text, Point& p) {
    unsigned rgb = 0;
    p.tolerance = 6;
    int n = std::sscanf(text, "%d,%d,%6x,%d", &p.x, &p.y, &rgb, &p.tolerance);
    if (n < 3) return false;
    p.r = (rgb >> 16) & 0xff;
    p.g = (rgb >> 8) & 0xff;
    p.b = rgb & 0xff;
    return true;
}

bool shows(Display* dpy, Window root, const Point& p) {
    XImage* image = XGetImage(dpy, root, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return std::abs(r - p.r) <= p.tolerance && std::abs(g - p.g) <= p.tolerance && std::abs(b - p.b) <= p.tolerance;
}

void end_child(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (i == 499) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        usleep(10000);
    }
    // The web view's helper processes are in the child's group; none may outlive the run.
    kill(-pid, SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    int minWidth = 600;
    double timeoutMs = 60000;
    std::vector<Point> points;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--min-width") && i + 1 < argc) {
            minWidth = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
            timeoutMs = std::atof(argv[++i]) * 1e3;
        } else if (!std::strcmp(argv[i], "--paint") && i + 1 < argc) {
            Point p{};
            if (!parse_point(argv[++i], p)) {
                std::fprintf(stderr, "startup_watch: bad point %s\n", argv[i]);
                return 2;
            }
            points.push_back(p);
        } else {
            std::fprintf(stderr, "startup_watch: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: startup_watch [options] -- program [args...]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "startup_watch: no display\n");
        return 2;
    }
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // What the program prints stays apart from the figures.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[i + 1], argv + i + 1);
        _exit(127);
    }
    setpgid(pid, pid);

    double mapped = -1, painted = -1;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    while (now_ms() - start < timeoutMs) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type != MapNotify || mapped >= 0) continue;
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, e.xmap.window, &a) && a.width >= minWidth) mapped = now_ms() - start;
        }
        if (mapped >= 0 && points.empty()) break;
        if (mapped >= 0) {
            bool all = true;
            for (const Point& p : points) all = all && shows(dpy, root, p);
            if (all) {
                painted = now_ms() - start;
                break;
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "startup_watch: the program ended before the screen showed it\n");
            kill(-pid, SIGKILL);
            return 1;
        }
        poll(&fd, 1, 2);
    }
    end_child(pid);
    XCloseDisplay(dpy);
    if (mapped < 0 || (!points.empty() && painted < 0)) {
        std::fprintf(stderr, "startup_watch: %s within %.0f s\n", mapped < 0 ? "no window mapped" : "never painted",
                     timeoutMs / 1e3);
        return 1;
    }
    if (points.empty())
        std::printf("mapped-ms %.1f painted-ms -\n", mapped);
    else
        std::printf("mapped-ms %.1f painted-ms %.1f\n", mapped, painted);
    return 0;
}
