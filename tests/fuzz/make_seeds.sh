#!/usr/bin/env bash
# Writes the fuzzer's seed corpus: tiny PCL jobs, one per area of the
# interpreter.  Run it again to remake tests/fuzz/seeds/.  Every file is
# one printf format (octal escapes, %% for a percent sign).
set -euo pipefail
cd "$(dirname "$0")/seeds"
printf '\033E\033&l26A\033(8U\033(s0p10h12v0s0b4099THello\r\nWorld\033&a+10CX\f' >text.pcl
printf '\033&l1o2a0E\033*r1a*r2B\033*c#5 0A\033*r1a*t2B\033(8u\033 \033&l2\n' >combined.pcl
printf '\033*t75R\033*r1A\033*b0M\033*b2Wab\033*b2M\033*b3W\002abc\033*b3M\033*b2W\041\377\033*b1Y\033*rB' >raster.pcl
printf '\033*c100a50b25g2P\033*c720h360v3P\033*v1n0o2T\033*c10G\033*c0P' >fill.pcl
printf '\033&f5y0XMacro text\033&l1o2A\033&f1X\033&f2X\033&f3X\033&f4X\f\033&f5X\033&f8X' >macro.pcl
printf '\033%%1BIN;SP1;PA100,100;PD200,200;LBtext\003;CO"x";\033%%0A\033%%1BPE;\033%%0A' >hpgl2.pcl
printf '\033*p300x300Y\033*c2000x2000y0T\033*c4k4L\033%%1BIN;SC0,100,0,100,1;RO90;IW10,10,90,90;PW0.5;LT2,3,1;LA1,4,2,4;PD50,50;CI20,10;AA30,30,-90;AT10,10,40,0;PM0;PR5,5,-5,5;PM1;PD1,1;PM2;FT3,2,45;FP1;EP;FT10,30;RR9,9;WG5,0,120;EW4,10,200;BR1,1,2,2,3,0;PC1,255,0,0;NP4;SP2;TR0;SD2,1,4,10,7,4101;SI0.3,0.4;DI0,1;LO15;DT*,1;LBab\rc\nd\016e*CP2,1;PE7<=O^`>\301:A?\277;\033%%1AZ' >gl2draw.pcl
printf '\033%%-12345X@PJL ENTER LANGUAGE=PCL\r\n\033E text\033%%-12345X' >uel.pcl
printf '\033&u600D\033&a90P\033&k12H\t\b\033&f0S\033&a+10C\033&f1S\033=\033&l68E\033&l1O\033&a180P\rx\033&a270P\r\n' >geometry.pcl
printf '\033&p5X\001\033\r\n\014\033&k3Ga\rb\nc\f' >transparent.pcl
printf '\033*r3U\033*v2S\033&p1S\033*v6W\000\003\001\010\010\010\033*r-3U\033*v1Sx' >colour.pcl
printf '\033*c1D\033)s64W\000\100\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\033*c65E\033(s20W\004\000\016\001\000\000\000\010\000\010\000\010\000\010\377\200\200\200\200\377\033(1XA\033*c1d2F' >softfont.pcl
