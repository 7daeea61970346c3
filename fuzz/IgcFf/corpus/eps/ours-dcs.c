%!PS-Adobe-3.0 EPSF-3.0
%%Creator: Orvex, Inc.
%%CreationDate: Mon Dec 28 14:13:06 2026
%%Title: ours-dcs.c
%%BoundingBox: 0 0 3 2
%%HiResBoundingBox: 0.0000 0.0000 3.0000 2.0000
%%EndComments
%%BeginProlog
%%EndProlog
%%BeginSetup
%%EndSetup

%ImageData: 6 4 8 1 0 1 2 "beginimage"

%BeginPhotoshop: 0
%
%EndPhotoshop

save
15 dict begin
% rgb2gray: rgb-string gray-string -> gray-string, gray = 0.3 R + 0.59 G + 0.11 B
/rgb2gray {
  /gstr exch def /cstr exch def
  0 1 gstr length 1 sub {
    /i exch def
    gstr i
    cstr i 3 mul get 0.3 mul
    cstr i 3 mul 1 add get 0.59 mul add
    cstr i 3 mul 2 add get 0.11 mul add
    cvi put
  } for
  gstr
} bind def
% cmyk2gray: cmyk-string gray-string -> gray-string,
% gray = 255 - min(255, 0.3 C + 0.59 M + 0.11 Y + K)
/cmyk2gray {
  /gstr exch def /cstr exch def
  0 1 gstr length 1 sub {
    /i exch def
    gstr i
    255
    cstr i 4 mul get 0.3 mul
    cstr i 4 mul 1 add get 0.59 mul add
    cstr i 4 mul 2 add get 0.11 mul add
    cstr i 4 mul 3 add get add
    dup 255 gt { pop 255 } if
    sub cvi put
  } for
  gstr
} bind def
0.000000 0.000000 translate
/rows 4 def
/cols 6 def
3.000000 2.000000 scale
/cmykstring 24 string def
/rgbstring 18 string def
/graystring 6 string def
/beginimage {
  cols rows 8 [cols 0 0 rows neg 0 rows]
  { currentfile graystring readhexstring pop } image
} def
%%BeginBinary: 64
beginimage
FFEBD7C3AF9BF6E2CEBAA692EDD9C5B19D89E4D0BCA89480

%%EndBinary
end
restore
showpage
%%Trailer
%%EOF
