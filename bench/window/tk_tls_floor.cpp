// The start's floor with what the program must have before its main window: a Tk
// window showing the program's logo (the path is the first argument), in a process
// that has made the TLS client context the release check connects with. Built twice:
// tk_tls_floor links Tk and OpenSSL only; tk_tls_opencv_floor also links OpenCV's core
// and image processing (the program's picture type) and scales one picture with them,
// as the splash does. Prints "pronta" once the window is drawn, then runs Tk's loop
// until it is killed.
#include <openssl/ssl.h>
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#ifdef KVARO_FLOOR_OPENCV
#include <opencv2/imgproc.hpp>
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // What the HTTPS client does as it loads, then what its client constructor does.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return 3;
#ifdef KVARO_FLOOR_OPENCV
  cv::setNumThreads(0);  // on this thread, as the program's window thread runs its OpenCV loops
  const cv::Mat picture(512, 512, CV_8UC4, cv::Scalar(40, 80, 120, 200));
  cv::Mat scaled;
  cv::resize(picture, scaled, cv::Size(180, 180), 0, 0, cv::INTER_AREA);
  if (scaled.empty()) return 6;
#endif

  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) return 4;
  Tcl_SetVar(interp, "logo_path", argv[1], TCL_GLOBAL_ONLY);
  const char* script =
      "wm title . Kvaro; wm geometry . 1100x720\n"
      "image create photo logo -file $logo_path\n"
      "label .logo -image logo; pack .logo; update; puts pronta; flush stdout\n";
  if (Tcl_Eval(interp, script) != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    return 5;
  }
  Tk_MainLoop();
  SSL_CTX_free(ctx);
  return 0;
}
