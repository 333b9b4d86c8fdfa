#!/bin/sh
# Writes the EXIF fixtures used by exif_test.cc from base.jpg with exiftool.
# Usage: make_exif_fixtures.sh [output folder]   (default: this folder)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
mkdir -p "$out"
fixture() {
  name=$1
  shift
  rm -f "$out/$name"
  exiftool -q -q -o "$out/$name" "$@" "$here/base.jpg"
}
fixture exif_ii.jpg -ExifByteOrder=II "-Make=  Pelagon Optics  " -Model=PX-7 -FNumber=2.8 -ExposureTime=1/250 \
  -ISO=200 -FocalLength=4.25 -ExifImageWidth=4000 -ExifImageHeight=3000 "-DateTimeOriginal=2021:07:14 18:30:05" \
  -GPSLatitude=22.9084722 -GPSLatitudeRef=S -GPSLongitude=43.1722222 -GPSLongitudeRef=W
fixture exif_mm.jpg -ExifByteOrder=MM "-Make=  Pelagon Optics  " -Model=PX-7 -FNumber=2.8 -ExposureTime=1/250 \
  -ISO=200 -FocalLength=4.25 -ExifImageWidth=4000 -ExifImageHeight=3000 "-DateTimeOriginal=2021:07:14 18:30:05" \
  -GPSLatitude=22.9084722 -GPSLatitudeRef=S -GPSLongitude=43.1722222 -GPSLongitudeRef=W
fixture exif_future.jpg "-DateTimeOriginal=2099:01:01 00:00:00" -Model=PX-7
fixture exif_year0.jpg "-DateTimeOriginal=0000:01:01 00:00:00" "-ModifyDate=2020:01:01 00:00:00"
fixture exif_modify_only.jpg "-ModifyDate=2019:12:31 23:59:58"
fixture exif_gps_zero.jpg -GPSLatitude=0 -GPSLatitudeRef=N -GPSLongitude=0 -GPSLongitudeRef=E
fixture exif_gps_north_east.jpg -GPSLatitude=48.8583701 -GPSLatitudeRef=N -GPSLongitude=2.2944813 -GPSLongitudeRef=E
fixture exif_one_dimension.jpg -ExifImageWidth=640 -ISO=0
