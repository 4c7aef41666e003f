// Sets every select that carries data-v to that value.
window.addEventListener("DOMContentLoaded", function () {
  var s = document.querySelectorAll("select[data-v]");
  for (var i = 0; i < s.length; i++) s[i].value = s[i].getAttribute("data-v");
});
