# Progress against time of one update: gnuplot -e "data='FILE'; out='PNG'" progress.gnuplot
# FILE holds one block per stage (its name on the first line): seconds since the click, progress,
# and the seconds since the click at which the floor reaches the same progress.
set terminal pngcairo size 900,420 font "DejaVu Sans,10"
set output out
set xlabel "seconds since the Update click"
set ylabel "progress of the stage"
set yrange [0:1.05]
set key outside right top
set grid
set style line 1 lc rgb "#1b9e77" lw 2
set style line 2 lc rgb "#d95f02" lw 2
set style line 3 lc rgb "#7570b3" lw 2
set style line 4 lc rgb "#e7298a" lw 2
plot for [i=0:3] data index i using 1:2 with linespoints ls (i + 1) pt 7 ps 0.4 title columnheader(1), \
     for [i=0:3] data index i using 3:2 with lines ls (i + 1) dt 2 lw 1 title (i == 0 ? "floor of each stage (dashed)" : "")
