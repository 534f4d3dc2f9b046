// Added to the guide's page by guide_check (scripts/lib/guide.sh): once the
// page has loaded, reports what the browser made of it in a <pre> at the end,
// one line "BAD ..." per fault, between "GUIDE-CHECK" and "GUIDE-CHECK-END".
window.addEventListener('load', function () {
  var bad = [];
  var images = document.images;
  for (var i = 0; i < images.length; i++) {
    if (!images[i].complete || images[i].naturalWidth === 0) bad.push('BAD image ' + (images[i].alt || i));
  }
  var links = document.querySelectorAll('a[href^="#"]');
  links.forEach(function (a) {
    var id = decodeURIComponent(a.getAttribute('href').slice(1));
    if (!document.getElementById(id)) bad.push('BAD link #' + id + ' (' + a.textContent + ')');
  });
  var text = document.body.innerText.length;
  if (!document.querySelector('h1') || text < 1000) bad.push('BAD page: no title, or almost no text');
  var report = document.createElement('pre');
  report.textContent = '\nGUIDE-CHECK images=' + images.length + ' links=' + links.length + ' text=' + text +
      ' height=' + document.documentElement.scrollHeight + '\n' +
      bad.map(function (b) { return b + '\n'; }).join('') + 'GUIDE-CHECK-END\n';
  document.body.appendChild(report);
});
