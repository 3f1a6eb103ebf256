# bench/cores.bash - sourced by the benchmarks that pin a command to a few cores.
# busy: the busy jiffies of the cores in $cores (a taskset list), everything
# but idle and iowait, from /proc/stat.
# shellcheck disable=SC2154 # $cores is the sourcing script's
busy() {
    taskset -c "$cores" true # rejects a list that names no core here
    awk -v list="$cores" '
        BEGIN { n = split(list, parts, ","); for (i = 1; i <= n; i++) {
            if (split(parts[i], range, "-") == 2) { for (c = range[1]; c <= range[2]; c++) want["cpu" c] = 1 }
            else want["cpu" parts[i]] = 1 } }
        $1 in want { total += $2 + $3 + $4 + $7 + $8 + $9 }
        END { print total }' /proc/stat
}
