# Sourced by the tests that install Pellacor's packages or that need none installed: one lock for
# the machine, /var/lock/pellacor-package-test.lock, which they hold until they exit.
#   install_lock exclusive   for the span from the check that nothing is installed to the purge
#   install_lock shared      while a test needs its own libPellacor.so to be the one a JVM loads
# Other checkouts and builds on the machine take turns through it. The file is opened read-only
# when it exists (it may be another user's, in the sticky /var/lock) and never truncated.
# Returns 1, saying why, when the lock cannot be had within 900 s.
install_lock() {
    local mode=$1 lock=/var/lock/pellacor-package-test.lock
    if [ -e "$lock" ]; then
        exec {install_lock_fd}<"$lock" || { echo "cannot open the lock $lock"; return 1; }
    else
        exec {install_lock_fd}>>"$lock" || { echo "cannot make the lock $lock"; return 1; }
    fi
    if ! flock "--$mode" -w 900 "$install_lock_fd"; then
        echo "another test has held $lock for 900 s (installing or using Pellacor's packages)"
        return 1
    fi
}
